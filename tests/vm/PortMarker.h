/* Markers for the VM test bed: a numbered byte written to a printer port's status
 * register, which the port ignores but QEMU's trace records. They cut the trace
 * into the steps the console announces; the kernel's probes and claims stay on
 * their side of them. Numbers run on across processes through a counter file. */
#ifndef TOLVANE_VM_PORT_MARKER_H
#define TOLVANE_VM_PORT_MARKER_H

#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>

#define VM_MARKER_PORT 0x379 /* status register of the port at 0x378 */
#define VM_MARKER_COUNTER "/tmp/vm-marker"

/* Writes the next marker and announces it as "vm-mark N"; N runs 1 ... 255. */
static inline int WriteVmMarker(void)
{
    unsigned number = 0;
    FILE *file = fopen(VM_MARKER_COUNTER, "r");
    if (file) {
        if (fscanf(file, "%u", &number) != 1)
            number = 0;
        fclose(file);
    }
    number = number % 255 + 1;
    file = fopen(VM_MARKER_COUNTER, "w");
    if (!file || fprintf(file, "%u\n", number) < 0 || fclose(file) != 0) {
        perror(VM_MARKER_COUNTER);
        return -1;
    }
    if (ioperm(VM_MARKER_PORT, 1, 1) != 0) {
        perror("ioperm");
        return -1;
    }
    outb((unsigned char)number, VM_MARKER_PORT);
    printf("vm-mark %u\n", number);
    fflush(stdout);
    return 0;
}

#endif
