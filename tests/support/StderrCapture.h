#pragma once
// Standard error of this process, into a file, while it lives: what a library bound
// by the test says there.

#include <QString>
#include <QTemporaryFile>

#include <cstdio>

#include <unistd.h>

class StderrCapture {
public:
    StderrCapture() : m_saved(dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        m_file.open();
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text()
    {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved;
};
