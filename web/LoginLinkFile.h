#pragma once
// Without a password, the page is opened with a login address that only the account
// running Tolvane can read, as notebook servers do: it is kept in
// $XDG_RUNTIME_DIR/tolvane/web-PORT.url (mode 0600, in a folder of mode 0700) while
// Tolvane runs, and shown on standard error when that is a terminal. A journal or a
// log file gets the file's name, never the address: anyone who reads it could log in.

#include <QString>

class LoginLinkFile {
public:
    LoginLinkFile() = default;
    LoginLinkFile(const LoginLinkFile &) = delete;
    LoginLinkFile &operator=(const LoginLinkFile &) = delete;
    ~LoginLinkFile(); // removes the file

    // Keeps the address for the page served at this port and says where it is; false
    // with the reason when it cannot be kept.
    bool Publish(const QString &link, quint16 port, QString *error);
    const QString &Path() const { return m_path; }

private:
    QString m_path;
};
