#pragma once
// What the benchmarks share: their percentiles, and the virtual printer port bound as
// the program binds its port library.

#include "port/WinIo.h"

#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <vector>

// The value at or below which the share of the sorted values lies (nearest rank).
inline double Percentile(const std::vector<double> &sorted, double share)
{
    return sorted[std::size_t(std::ceil(share * sorted.size())) - 1];
}

#ifdef VIRTUAL_WINIO
// Binds the virtual port with its state in dir; false, having said why, when it cannot.
inline bool BindVirtualPort(const QTemporaryDir &dir)
{
    qputenv("TOLVANE_VPORT_STATE", dir.filePath(QStringLiteral("vport.state")).toLocal8Bit());
    if (WinIoDriver.Load(VIRTUAL_WINIO))
        return true;
    std::fprintf(stderr, "cannot bind the virtual port %s\n", VIRTUAL_WINIO);
    return false;
}
#endif
