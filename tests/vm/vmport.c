/* The VM test bed's port tool, run inside the VM:
 *   vmport mark       writes the next step marker (see PortMarker.h)
 *   vmport hold DEV   opens and claims DEV (/dev/parportN), says "vm-holding PID",
 *                     and keeps the port until it is killed */
#include "PortMarker.h"

#include <fcntl.h>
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

int main(int argc, char **argv)
{
    if (argc == 2 && strcmp(argv[1], "mark") == 0)
        return WriteVmMarker() == 0 ? 0 : 1;
    if (argc == 3 && strcmp(argv[1], "hold") == 0)
        return Hold(argv[2]);
    fprintf(stderr, "usage: vmport mark | vmport hold /dev/parportN\n");
    return 2;
}
