#pragma once
// What the files the program keeps (the settings, the history) share: a system error
// told with what failed, folders made for the user alone, and the lock that keeps a
// file to one program.

#include <QByteArray>
#include <QString>
#include <memory>

// "what: the system's reason for error" (an errno value).
QString SystemError(const QString &what, int error);

// A file size limit (ulimit -f) makes a write fail like a full disk from now on,
// instead of ending the process by SIGXFSZ.
void TakeFileSizeLimitAsError();

// Creates the missing folders of folder, each with mode 0700; why not, or empty.
QString MakePrivateFolders(const QString &folder);

// A name in the abstract socket namespace, held by one process at a time while this
// lives. The system frees it when the process ends, even by SIGKILL, and nothing is
// left on disk.
class ProcessLock {
public:
    // Takes the name; none when it cannot, with why: held when another holds it.
    static std::unique_ptr<ProcessLock> Take(const QByteArray &name, const QString &held, QString *error);
    ~ProcessLock();
    ProcessLock(const ProcessLock &) = delete;
    ProcessLock &operator=(const ProcessLock &) = delete;

private:
    explicit ProcessLock(int fd) : m_fd(fd) { }
    int m_fd;
};
