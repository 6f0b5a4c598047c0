/* The control FIFO of the board emulators: one command a line. */
#pragma once
#include <errno.h>
#include <string.h>
#include <unistd.h>

/* Reads what FD has and hands each complete line, without its newline, to ACT; a
 * partial line waits for the rest. -1 when the read or ACT fails, else 0. */
static int ReadControlLines(int fd, int (*act)(const char *line, void *context), void *context)
{
    static char buffer[256];
    static size_t used;
    const ssize_t got = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (got <= 0)
        return got < 0 && errno != EINTR ? -1 : 0;
    used += (size_t)got;
    buffer[used] = '\0';
    char *end;
    while ((end = strchr(buffer, '\n')) != NULL) {
        *end = '\0';
        const int failed = act(buffer, context);
        used -= (size_t)(end + 1 - buffer);
        memmove(buffer, end + 1, used + 1);
        if (failed)
            return -1;
    }
    if (used == sizeof buffer - 1)
        used = 0; /* a line too long for any command */
    return 0;
}
