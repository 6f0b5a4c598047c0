/* A CP2112 USB-to-SMBus bridge (10c4:ea90) for the VM test bed, made through
 * /dev/uhid so that the kernel's own hid-cp2112 driver binds it and registers its
 * eight GPIO pins as the chip "cp2112_gpio". It answers the feature reports the
 * driver asks for (Silicon Labs AN495: version, SMBus configuration, GPIO
 * configuration, GPIO values) and keeps the pins as a chip would.
 *
 *   uhid_cp2112 CONTROL
 *
 * CONTROL is a FIFO taking the lines "unplug" (the device goes away) and "plug" (it
 * comes back, as out of reset). Standard output records, one line each:
 *   plugged                          the driver has probed the chip (or it was in)
 *   config pins 0xFF dir 0x01 at NS  after a GPIO configuration report
 *   set pins 0xFE dir 0x01 at NS     after a GPIO value report
 *   unplugged                        the device is gone (or was)
 * pins being the levels of the eight pins and dir the outputs among them (an input
 * reads high through its pull-up but drives nothing), NS the CLOCK_MONOTONIC time in
 * nanoseconds the report came at: so the record has the pins after every report
 * that can change them. A line is out before the driver hears the report's answer.
 * SMBus transfers go nowhere: no device is on the bus. */
#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "control_lines.h"

enum { kFeature = 0xB1, kInput = 0x81, kOutput = 0x91 }; /* main items, with one data byte */

enum {
    kGpioConfig = 0x02,
    kGpioGet = 0x03,
    kGpioSet = 0x04,
    kVersion = 0x05,
    kSmbusConfig = 0x06,
    kLockByte = 0x20,
};

/* The chip's reports, their sizes after the report ID (AN495). */
static const struct {
    uint8_t id, item, size;
} kReports[] = {
    {0x01, kFeature, 1},  /* reset device */
    {0x02, kFeature, 4},  /* GPIO configuration: direction, push-pull, special, clock divider */
    {0x03, kFeature, 1},  /* GPIO values, read */
    {0x04, kFeature, 2},  /* GPIO values, set: latch values, mask */
    {0x05, kFeature, 2},  /* chip number (0x0C: CP2112), device version */
    {0x06, kFeature, 13}, /* SMBus configuration */
    {0x10, kOutput, 3},   /* data read request */
    {0x11, kOutput, 20},  /* data write-read request */
    {0x12, kOutput, 2},   /* data read force send */
    {0x13, kInput, 63},   /* data read response */
    {0x14, kOutput, 63},  /* data write */
    {0x15, kOutput, 1},   /* transfer status request */
    {0x16, kInput, 6},    /* transfer status response */
    {0x17, kOutput, 1},   /* cancel transfer */
    {0x20, kFeature, 1},  /* lock byte */
    {0x21, kFeature, 9},  /* USB configuration */
    {0x22, kFeature, 62}, /* manufacturer string */
    {0x23, kFeature, 62}, /* product string */
    {0x24, kFeature, 62}, /* serial string */
};

/* A vendor-defined collection holding every report as bytes. */
static size_t Descriptor(uint8_t *out)
{
    static const uint8_t head[] = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08};
    size_t n = sizeof head;
    memcpy(out, head, n);
    for (size_t i = 0; i < sizeof kReports / sizeof kReports[0]; ++i) {
        const uint8_t item[] = {0x85, kReports[i].id, 0x95, kReports[i].size, 0x09, 0x01, kReports[i].item, 0x02};
        memcpy(out + n, item, sizeof item);
        n += sizeof item;
    }
    out[n++] = 0xC0;
    return n;
}

static int ReportSize(uint8_t id)
{
    for (size_t i = 0; i < sizeof kReports / sizeof kReports[0]; ++i) {
        if (kReports[i].id == id)
            return kReports[i].size;
    }
    return -1;
}

/* The chip as it comes out of reset: every pin an open-drain input, latches high. */
struct Chip {
    uint8_t latch, direction, pushPull, special, clockDivider;
    uint8_t smbus[13];
};

static void Reset(struct Chip *chip)
{
    /* 100 kHz, address 0x02, no auto send, no timeouts, no retry limit. */
    static const uint8_t smbus[13] = {0x00, 0x01, 0x86, 0xA0, 0x02};
    memset(chip, 0, sizeof *chip);
    chip->latch = 0xFF;
    memcpy(chip->smbus, smbus, sizeof smbus);
}

/* An input reads high through the chip's weak pull-up; an output drives its latch. */
static uint8_t Pins(const struct Chip *chip)
{
    return (uint8_t)(chip->latch | ~chip->direction);
}

static void Record(const struct Chip *chip, const char *what, long long at)
{
    printf("%s pins 0x%02X dir 0x%02X at %lld\n", what, Pins(chip), chip->direction, at);
    fflush(stdout);
}

static long long Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static int Send(int fd, const struct uhid_event *event)
{
    if (write(fd, event, sizeof *event) != (ssize_t)sizeof *event) {
        perror("uhid_cp2112: /dev/uhid");
        return -1;
    }
    return 0;
}

static int Plug(int fd, struct Chip *chip)
{
    struct uhid_event event;
    memset(&event, 0, sizeof event);
    event.type = UHID_CREATE2;
    snprintf((char *)event.u.create2.name, sizeof event.u.create2.name, "Silicon Labs CP2112 HID USB-to-SMBus Bridge");
    snprintf((char *)event.u.create2.phys, sizeof event.u.create2.phys, "uhid-cp2112");
    event.u.create2.rd_size = (uint16_t)Descriptor(event.u.create2.rd_data);
    event.u.create2.bus = BUS_USB;
    event.u.create2.vendor = 0x10C4;
    event.u.create2.product = 0xEA90;
    Reset(chip);
    return Send(fd, &event);
}

static int Say(const char *line)
{
    return printf("%s\n", line) < 0 || fflush(stdout) != 0 ? -1 : 0;
}

static int Unplug(int fd)
{
    struct uhid_event event;
    memset(&event, 0, sizeof event);
    event.type = UHID_DESTROY;
    return Send(fd, &event) != 0 ? -1 : Say("unplugged");
}

/* Fills 'data' (report ID first) with a feature report; its length, or -1. */
static int GetReport(const struct Chip *chip, uint8_t id, uint8_t *data)
{
    const int size = ReportSize(id);
    data[0] = id;
    switch (id) {
    case kGpioConfig:
        data[1] = chip->direction;
        data[2] = chip->pushPull;
        data[3] = chip->special;
        data[4] = chip->clockDivider;
        break;
    case kGpioGet:
        data[1] = Pins(chip);
        break;
    case kVersion:
        data[1] = 0x0C; /* CP2112 */
        data[2] = 0x03;
        break;
    case kSmbusConfig:
        memcpy(data + 1, chip->smbus, sizeof chip->smbus);
        break;
    case kLockByte:
        data[1] = 0xFF; /* nothing programmed yet */
        break;
    default:
        return -1;
    }
    return size + 1;
}

/* Takes a feature report; false when the chip has no such report to set. */
static int SetReport(struct Chip *chip, const uint8_t *data, size_t size, long long at)
{
    if (size < 1 || (int)size < ReportSize(data[0]) + 1)
        return 0;
    switch (data[0]) {
    case kGpioConfig:
        chip->direction = data[1];
        chip->pushPull = data[2];
        chip->special = data[3];
        chip->clockDivider = data[4];
        Record(chip, "config", at);
        return 1;
    case kGpioSet:
        chip->latch = (uint8_t)((chip->latch & ~data[2]) | (data[1] & data[2]));
        Record(chip, "set", at);
        return 1;
    case kSmbusConfig:
        memcpy(chip->smbus, data + 1, sizeof chip->smbus);
        return 1;
    default:
        return 0;
    }
}

/* Answers one event of the kernel's; -1 when /dev/uhid fails. */
static int Answer(int fd, struct Chip *chip)
{
    struct uhid_event event, reply;
    const ssize_t got = read(fd, &event, sizeof event);
    if (got < 0)
        return errno == EINTR || errno == EAGAIN ? 0 : -1;
    const long long at = Now();
    memset(&reply, 0, sizeof reply);
    if (event.type == UHID_GET_REPORT) {
        const int size = event.u.get_report.rtype == UHID_FEATURE_REPORT
                             ? GetReport(chip, event.u.get_report.rnum, reply.u.get_report_reply.data)
                             : -1;
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = size < 0 ? EIO : 0;
        reply.u.get_report_reply.size = (uint16_t)(size < 0 ? 0 : size);
        if (Send(fd, &reply) != 0)
            return -1;
        /* The driver reads the lock byte last when it probes. */
        if (event.u.get_report.rnum == kLockByte && Say("plugged") != 0)
            return -1;
    } else if (event.type == UHID_SET_REPORT) {
        const int taken = event.u.set_report.rtype == UHID_FEATURE_REPORT
                          && SetReport(chip, event.u.set_report.data, event.u.set_report.size, at);
        reply.type = UHID_SET_REPORT_REPLY;
        reply.u.set_report_reply.id = event.u.set_report.id;
        reply.u.set_report_reply.err = taken ? 0 : EIO;
        if (Send(fd, &reply) != 0)
            return -1;
    }
    return 0;
}

struct Device {
    int fd; /* /dev/uhid */
    struct Chip chip;
    int plugged;
};

/* Acts on one line of the control FIFO; -1 when it fails. A chip already as asked
 * is recorded so at once. */
static int Control(const char *line, void *context)
{
    struct Device *device = context;
    int failed = 0;
    if (strcmp(line, "unplug") == 0) {
        failed = device->plugged ? Unplug(device->fd) : Say("unplugged");
        device->plugged = 0;
    } else if (strcmp(line, "plug") == 0) {
        failed = device->plugged ? Say("plugged") : Plug(device->fd, &device->chip);
        device->plugged = 1;
    } else {
        fprintf(stderr, "uhid_cp2112: ignored \"%s\"\n", line);
    }
    return failed ? -1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: uhid_cp2112 CONTROL-FIFO\n");
        return 2;
    }
    /* Read and write, so that the FIFO never ends when a writer closes it. */
    const int control = open(argv[1], O_RDWR | O_CLOEXEC);
    struct Device device = {.fd = open("/dev/uhid", O_RDWR | O_CLOEXEC), .plugged = 1};
    if (control < 0 || device.fd < 0) {
        perror(control < 0 ? argv[1] : "/dev/uhid");
        return 1;
    }
    if (Plug(device.fd, &device.chip) != 0)
        return 1;
    for (;;) {
        struct pollfd fds[2] = {{device.fd, POLLIN, 0}, {control, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            perror("uhid_cp2112: poll");
            return 1;
        }
        if ((fds[0].revents & POLLIN) && Answer(device.fd, &device.chip) != 0)
            return 1;
        if ((fds[1].revents & POLLIN) && ReadControlLines(control, Control, &device) != 0)
            return 1;
    }
}
