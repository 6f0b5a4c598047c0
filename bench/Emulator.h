#pragma once
// Times taken under a user-mode emulator (an arm64 build run by QEMU on an amd64
// machine) are the emulator's, not the program's: a benchmark that finds itself under
// one says so instead of printing them.

#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

// The emulator shows a program its own file as /proc/self/exe; the kernel, asked
// through a descriptor of /proc (a path the emulator does not translate), names the
// emulator's.
inline bool RunsUnderEmulator()
{
    char shown[PATH_MAX];
    char real[PATH_MAX];
    const ssize_t shownLength = readlink("/proc/self/exe", shown, sizeof shown);
    const int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (shownLength <= 0 || proc < 0)
        return false;
    const ssize_t realLength = readlinkat(proc, "self/exe", real, sizeof real);
    close(proc);
    return realLength > 0 && std::string_view(shown, shownLength) != std::string_view(real, realLength);
}

// True, having said so on standard output, when the benchmark runs under an emulator.
inline bool SaidNoFiguresUnderEmulator(const char *argv0)
{
    if (!RunsUnderEmulator())
        return false;
    const char *slash = std::strrchr(argv0, '/');
    std::printf("%s: no figures: it runs under an emulator, whose times are not the program's\n",
                slash ? slash + 1 : argv0);
    return true;
}
