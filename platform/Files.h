#pragma once
// What the files the program keeps (the settings, the history) share: a system error
// told with what failed, and folders made for the user alone.

#include <QString>

// "what: the system's reason for error" (an errno value).
QString SystemError(const QString &what, int error);

// Creates the missing folders of folder, each with mode 0700; why not, or empty.
QString MakePrivateFolders(const QString &folder);
