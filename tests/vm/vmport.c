/* The VM test bed's port tool, run inside the VM:
 *   vmport mark       writes the next step marker (see PortMarker.h)
 *   vmport hold DEV   opens and claims DEV (/dev/parportN), says "vm-holding PID",
 *                     and keeps the port until it is killed
 *   vmport as UID PROGRAM ARGS...
 *                     runs PROGRAM as user and group UID, without other groups */
#include "PortMarker.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

static int Hold(const char *device)
{
    const int fd = open(device, O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
        perror(device);
        return 1;
    }
    printf("vm-holding %d\n", (int)getpid());
    fflush(stdout);
    for (;;)
        pause();
}

static int RunAs(const char *user, char **command)
{
    const uid_t id = (uid_t)strtoul(user, NULL, 10);
    if (setgroups(0, NULL) != 0 || setgid(id) != 0 || setuid(id) != 0) {
        perror("vmport as");
        return 1;
    }
    execvp(command[0], command);
    perror(command[0]);
    return 127;
}

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "mark") == 0)
        return WriteVmMarker() == 0 ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "hold") == 0)
        return Hold(argv[2]);
    if (argc >= 4 && strcmp(argv[1], "as") == 0)
        return RunAs(argv[2], argv + 3);
    fprintf(stderr, "usage: vmport mark | vmport hold /dev/parportN | vmport as UID PROGRAM [ARGS...]\n");
    return 2;
}
