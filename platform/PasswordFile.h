#pragma once
// A password kept in a file: never on a command line, where every user of the
// machine can read it.

#include <QByteArray>
#include <QString>

// Reads the password from the first line of a file that only its owner may read or
// write (mode 0600 or stricter). False, with a one-line reason naming the option and
// the file, when the file is refused.
bool ReadPasswordFile(const char *option, const QString &path, QByteArray *password, QString *error);
