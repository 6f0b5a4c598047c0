/* USB HID relay boards emulated through /dev/uhid, run inside the VM: the kernel's
 * own HID core, hid-generic and hidraw see them as they see the real boards.
 *
 *   uhid_relay CONTROL BOARD...     BOARD is ID:CHANNELS[:STATE], e.g. QWERT:8:0x81
 *
 * Each board is USB 16c0:05df "www.dcttech.com USBRelay<CHANNELS>" with one feature
 * report of 8 bytes and no report IDs. Read, the report gives the ID in bytes 0-4
 * and the relays in byte 7 (bit r = relay r + 1; the bits of relays a smaller board
 * lacks read as 1, so that a reader must mask them). Written, it is a command: FF n
 * relay n on, FD n off, FE all on, FC all off.
 *
 * Standard output, a line each:
 *   plugged ID /dev/hidrawN          a board's hidraw node is there
 *   ready                            every board of the command line is plugged
 *   relay ID 0xSS CMD at NS          a command taken: relays after it, the command
 *                                    ("on 3", "off 3", "all-on", "all-off",
 *                                    "unknown XX") and CLOCK_MONOTONIC in ns
 *   bad ID WHAT                      a report no board would take, refused
 *   unplugged ID
 * A line on the FIFO CONTROL (made if missing), "unplug ID" or "plug ID", removes
 * or adds again every board with that ID; a board plugged again starts with all
 * relays off, as one that was without power. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "control_lines.h"

#define MAX_BOARDS 8
#define REPORT_SIZE 8
#define ID_LENGTH 5
#define STATE_BYTE 7
#define NODE_WAIT_MS 5000

/* Vendor-defined, one feature report of 8 bytes of 0 to 255, no report ID. */
static const uint8_t Descriptor[] = {
    0x06, 0x00, 0xFF, /* usage page (vendor defined 0xFF00) */
    0x09, 0x01,       /* usage 1 */
    0xA1, 0x01,       /* collection (application) */
    0x15, 0x00,       /*   logical minimum 0 */
    0x26, 0xFF, 0x00, /*   logical maximum 255 */
    0x75, 0x08,       /*   report size 8 bits */
    0x95, REPORT_SIZE, /*  report count 8 */
    0x09, 0x01,       /*   usage 1 */
    0xB1, 0x02,       /*   feature (data, variable, absolute) */
    0xC0,             /* end collection */
};

struct board {
    char id[ID_LENGTH + 1];
    int channels;
    uint8_t relays;
    int fd;           /* /dev/uhid, -1 while unplugged */
    char phys[64];    /* tells its hidraw node from the others' */
    char node[300];   /* empty until the node is there */
    long long due_ms; /* by when the node must be there */
};

static struct board Boards[MAX_BOARDS];
static int BoardCount;

static long long NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static void Die(const char *what)
{
    perror(what);
    exit(1);
}

static void Send(struct board *b, const struct uhid_event *event)
{
    if (write(b->fd, event, sizeof *event) != (ssize_t)sizeof *event)
        Die("uhid_relay: write /dev/uhid");
}

static void Plug(struct board *b, int generation)
{
    b->fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (b->fd < 0)
        Die("uhid_relay: /dev/uhid");
    struct uhid_event event = {.type = UHID_CREATE2};
    struct uhid_create2_req *create = &event.u.create2;
    snprintf((char *)create->name, sizeof create->name, "www.dcttech.com USBRelay%d", b->channels);
    snprintf(b->phys, sizeof b->phys, "uhid-relay/%d.%d", (int)(b - Boards), generation);
    snprintf((char *)create->phys, sizeof create->phys, "%s", b->phys);
    memcpy(create->rd_data, Descriptor, sizeof Descriptor);
    create->rd_size = sizeof Descriptor;
    create->bus = BUS_USB;
    create->vendor = 0x16C0;
    create->product = 0x05DF;
    create->version = 0x0100;
    Send(b, &event);
    b->node[0] = '\0';
    b->due_ms = NowNs() / 1000000 + NODE_WAIT_MS;
}

static void Unplug(struct board *b)
{
    struct uhid_event event = {.type = UHID_DESTROY};
    Send(b, &event);
    close(b->fd);
    b->fd = -1;
    b->relays = 0;
    printf("unplugged %s\n", b->id);
}

/* The hidraw node whose HID device has the board's phys, once sysfs and /dev both
 * show it (the kernel adds the device after CREATE2 has returned). */
static int FindNode(struct board *b)
{
    DIR *dir = opendir("/sys/class/hidraw");
    if (!dir)
        return 0;
    char want[96];
    snprintf(want, sizeof want, "HID_PHYS=%s\n", b->phys);
    const struct dirent *entry;
    while ((entry = readdir(dir)) && !b->node[0]) {
        char path[300], text[1024] = "";
        snprintf(path, sizeof path, "/sys/class/hidraw/%s/device/uevent", entry->d_name);
        FILE *file = fopen(path, "r");
        if (!file)
            continue;
        text[fread(text, 1, sizeof text - 1, file)] = '\0';
        fclose(file);
        snprintf(path, sizeof path, "/dev/%s", entry->d_name);
        if (strstr(text, want) && access(path, F_OK) == 0)
            snprintf(b->node, sizeof b->node, "%s", path);
    }
    closedir(dir);
    if (b->node[0])
        printf("plugged %s %s\n", b->id, b->node);
    return b->node[0] != '\0';
}

/* Carries out a command and says what it was in 'text'. */
static void Apply(struct board *b, const uint8_t *command, char *text, size_t size)
{
    const uint8_t wired = (uint8_t)((1u << b->channels) - 1);
    const int relay = command[1];
    const uint8_t bit = relay >= 1 && relay <= b->channels ? (uint8_t)(1u << (relay - 1)) : 0;
    switch (command[0]) {
    case 0xFF:
        b->relays |= bit;
        snprintf(text, size, "on %d", relay);
        break;
    case 0xFD:
        b->relays &= (uint8_t)~bit;
        snprintf(text, size, "off %d", relay);
        break;
    case 0xFE:
        b->relays = wired;
        snprintf(text, size, "all-on");
        break;
    case 0xFC:
        b->relays = 0;
        snprintf(text, size, "all-off");
        break;
    default:
        snprintf(text, size, "unknown %02x", command[0]);
    }
}

/* hidraw hands on the report number it was given (its caller's first byte) in front
 * of the report; a real board's driver, usbhid, takes report number 0 off before the
 * transfer, so the board sees the 8 bytes after it. */
static int SetReport(struct board *b, const struct uhid_set_report_req *request)
{
    const uint8_t *data = request->data + 1;
    const size_t size = request->size > 0 ? request->size - 1u : 0;
    if (request->rtype != UHID_FEATURE_REPORT || request->rnum != 0 || size != REPORT_SIZE) {
        printf("bad %s set report %d, type %d, %zu bytes\n", b->id, request->rnum, request->rtype, size);
        return EIO;
    }
    char text[32];
    Apply(b, data, text, sizeof text);
    printf("relay %s 0x%02x %s at %lld\n", b->id, b->relays, text, NowNs());
    return 0;
}

/* Through uhid the reply reaches the hidraw reader as it is, so it carries the
 * report number 0 in front, as usbhid puts it there for a real board. */
static int GetReport(const struct board *b, const struct uhid_get_report_req *request, uint8_t *data)
{
    if (request->rtype != UHID_FEATURE_REPORT || request->rnum != 0) {
        printf("bad %s get report %d, type %d\n", b->id, request->rnum, request->rtype);
        return -EIO;
    }
    memset(data, 0, 1 + REPORT_SIZE);
    memcpy(data + 1, b->id, strlen(b->id));
    data[1 + STATE_BYTE] = b->relays | (uint8_t)~((1u << b->channels) - 1);
    return 1 + REPORT_SIZE;
}

static void Serve(struct board *b)
{
    struct uhid_event event;
    if (read(b->fd, &event, sizeof event) <= 0)
        Die("uhid_relay: read /dev/uhid");
    struct uhid_event reply = {0};
    if (event.type == UHID_GET_REPORT) {
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        const int size = GetReport(b, &event.u.get_report, reply.u.get_report_reply.data);
        reply.u.get_report_reply.err = size < 0 ? -size : 0;
        reply.u.get_report_reply.size = size < 0 ? 0 : size;
    } else if (event.type == UHID_SET_REPORT) {
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = SetReport(b, &event.u.set_report);
    } else if (event.type == UHID_OUTPUT) {
        printf("bad %s output report\n", b->id);
        return;
    } else {
        return; /* start, stop, open, close: nothing to answer */
    }
    fflush(stdout); /* the record is written before the caller learns of the change */
    Send(b, &reply);
}

static int Control(const char *line, void *unused)
{
    (void)unused;
    char verb[16], id[16];
    static int generation;
    if (sscanf(line, "%15s %15s", verb, id) != 2) {
        fprintf(stderr, "uhid_relay: control line not understood: %s\n", line);
        return 0;
    }
    ++generation;
    for (int i = 0; i < BoardCount; ++i) {
        struct board *b = &Boards[i];
        if (strcmp(b->id, id) != 0)
            continue;
        if (strcmp(verb, "unplug") == 0 && b->fd >= 0)
            Unplug(b);
        else if (strcmp(verb, "plug") == 0 && b->fd < 0)
            Plug(b, generation);
    }
    return 0;
}

static void ParseBoard(const char *text, struct board *b)
{
    unsigned state = 0;
    int length = 0;
    if (sscanf(text, "%5[^:]:%d%n:%x", b->id, &b->channels, &length, &state) < 2 || b->channels < 1
        || b->channels > 8 || state > 0xFF) {
        fprintf(stderr, "uhid_relay: a board is ID:CHANNELS[:STATE], not %s\n", text);
        exit(2);
    }
    b->relays = (uint8_t)state & (uint8_t)((1u << b->channels) - 1);
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc - 2 > MAX_BOARDS) {
        fprintf(stderr, "usage: uhid_relay CONTROL ID:CHANNELS[:STATE]... (up to %d boards)\n", MAX_BOARDS);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (mkfifo(argv[1], 0600) != 0 && errno != EEXIST)
        Die(argv[1]);
    const int control = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC); /* never sees EOF */
    if (control < 0)
        Die(argv[1]);
    for (BoardCount = 0; BoardCount < argc - 2; ++BoardCount) {
        ParseBoard(argv[2 + BoardCount], &Boards[BoardCount]);
        Plug(&Boards[BoardCount], 0);
    }
    int ready = 0;
    for (;;) {
        struct pollfd fds[MAX_BOARDS + 1] = {{.fd = control, .events = POLLIN}};
        int waiting = 0;
        for (int i = 0; i < BoardCount; ++i) {
            struct board *b = &Boards[i];
            fds[1 + i] = (struct pollfd){.fd = b->fd, .events = POLLIN};
            if (b->fd >= 0 && !b->node[0] && !FindNode(b)) {
                if (NowNs() / 1000000 > b->due_ms) {
                    fprintf(stderr, "uhid_relay: %s: no hidraw node within %d ms\n", b->id, NODE_WAIT_MS);
                    return 1;
                }
                ++waiting;
            }
        }
        if (!waiting && !ready) {
            puts("ready");
            ready = 1;
        }
        if (poll(fds, (nfds_t)BoardCount + 1, waiting ? 5 : -1) < 0 && errno != EINTR)
            Die("uhid_relay: poll");
        for (int i = 0; i < BoardCount; ++i) {
            if (fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR))
                Serve(&Boards[i]);
        }
        if (fds[0].revents & POLLIN)
            ReadControlLines(control, Control, NULL);
    }
}
