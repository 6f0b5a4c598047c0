#pragma once
// Stand-ins for the machine under the ppdev libWinIo.so: port devices that exist only
// as descriptors, and a scratch /proc/sys/dev/parport tree that lists ports.

#include "PortSet.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <linux/ppdev.h>
#include <sys/ioctl.h>

inline QString requestName(unsigned long request)
{
    static const std::map<unsigned long, QString> names = {
        {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"},   {PPRDATA, "PPRDATA"},
        {PPWDATA, "PPWDATA"},       {PPRSTATUS, "PPRSTATUS"},   {PPRCONTROL, "PPRCONTROL"},
        {PPWCONTROL, "PPWCONTROL"},
    };
    const auto found = names.find(request);
    return found == names.end() ? QString::number(request, 16) : found->second;
}

inline bool isWriteRequest(unsigned long request)
{
    return request == PPWDATA || request == PPWCONTROL;
}

// Logs every call as "REQUEST fd [value]". A write that succeeds is what the
// register's read returns from then on, as the port's latches do.
class FakeDevices : public tolvane::ppdev::DeviceIo {
public:
    std::map<std::string, int> descriptors;                 // openable paths; others vanished
    std::set<std::pair<int, unsigned long>> refused;        // calls that fail
    std::map<std::pair<int, unsigned long>, uint8_t> reads; // what read requests return
    std::set<int> busy;   // claims that wait until their limit has passed
    std::set<int> locked; // devices another Tolvane holds
    std::vector<std::chrono::milliseconds> claimLimits;
    QStringList log;

    int open(const std::string &path) override
    {
        const auto found = descriptors.find(path);
        errno = ENOENT;
        return found == descriptors.end() ? -1 : found->second;
    }
    tolvane::ppdev::ClaimResult claim(int fd, std::chrono::milliseconds limit) override
    {
        using tolvane::ppdev::ClaimResult;
        log << "PPCLAIM " + QString::number(fd);
        claimLimits.push_back(limit);
        errno = EIO;
        return busy.contains(fd) ? ClaimResult::TimedOut
             : refused.contains({fd, PPCLAIM}) ? ClaimResult::Failed
                                               : ClaimResult::Claimed;
    }
    bool lockExclusive(int fd) override { return !locked.contains(fd); }
    int ioctl(int fd, unsigned long request, void *arg) override
    {
        auto *byte = static_cast<unsigned char *>(arg);
        QString entry = requestName(request) + ' ' + QString::number(fd);
        if (isWriteRequest(request))
            entry += QStringLiteral(" 0x%1").arg(*byte, 2, 16, QChar('0'));
        log << entry;
        if (refused.contains({fd, request}))
            return -1;
        if (request == PPWDATA)
            reads[{fd, PPRDATA}] = *byte;
        else if (request == PPWCONTROL)
            reads[{fd, PPRCONTROL}] = *byte;
        else if (byte)
            *byte = reads[{fd, request}];
        return 0;
    }
    void close(int fd) override { log << "close " + QString::number(fd); }
};

// Lists <procRoot>/<name> with the base-addr file the kernel writes ("888\t1912\n").
inline bool addParport(const QString &procRoot, const QString &name, const QByteArray &baseAddr)
{
    QFile file(procRoot + '/' + name + "/base-addr");
    return QDir(procRoot).mkpath(name) && file.open(QIODevice::WriteOnly) && file.write(baseAddr) == baseAddr.size();
}
