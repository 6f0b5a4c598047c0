/* Relay boards on USB chips, emulated as USB gadgets through FunctionFS on dummy_hcd,
 * run inside the VM: the kernel's own ch341 driver (a CH340 board's /dev/ttyUSBn) and
 * libftdi through libusb (an FT232R board) see them as they see the real boards.
 *
 *   gadget_relay CONTROL BOARD...
 *     BOARD is ch340:ID:CHANNELS:STATE:answers|silent   a CH340 (1a86:7523) board
 *           or ftdi:SERIAL                              an FT232R (0403:6001) board
 *
 * Board i is the gadget relayI on the UDC dummy_udc.i, so dummy_hcd must have been
 * loaded with num= at least the number of boards.
 *
 * A CH340 board takes frames A0 n s c on its serial line (relay n, state s, the sum c
 * of the three bytes before); a frame with a wrong sum, or for a relay it does not
 * have, is ignored, as a real board ignores it. Given "answers", it answers the byte
 * FF with a line "CH<n>: ON" or "CH<n>: OFF" for each relay. The chip answers the
 * vendor requests ch341 makes (version, serial init, registers, modem control).
 *
 * An FT232R board drives relay r + 1 with pin Dr in asynchronous bit-bang mode (set
 * bit mode 0x01): every byte written goes to the chip's output latch, whatever the
 * mask, and the pins the mask makes outputs drive the latch; a pin that is an input
 * drives nothing, and its relay is off (the chip's weak pull-up, which makes it read
 * high, cannot work a relay's driver). Outside bit-bang mode no pin is driven and
 * bytes would go out on the serial line. The chip answers the vendor requests
 * libftdi and ftdi_sio make (reset, line settings, latency timer, bit mode, read
 * pins, EEPROM), and its bulk IN endpoint sends the two modem status bytes the chip
 * puts before any data, once per latency timer.
 *
 * Standard output, a line each:
 *   plugged ID WHERE                 the host sees the board: its tty (/dev/ttyUSB0)
 *                                    or its USB port (1-1)
 *   ready                            every board of the command line is plugged
 *   relay ID 0xSS on|off N at NS     a CH340 board took a frame: relays after it,
 *                                    the frame, CLOCK_MONOTONIC in ns
 *   relay ID 0xSS byte 0xBB at NS    an FT232R board took byte BB into its latch in
 *                                    bit-bang mode: SS are the relays after it
 *   relay ID 0xSS mode 0xMM mask 0xKK at NS
 *                                    an FT232R board's bit mode was set: the relays
 *                                    its pins drive after it
 *   query ID answered|unanswered     a CH340 board was sent FF
 *   bad ID WHAT                      bytes or a request the board ignored
 *   unplugged ID                     the host no longer sees the board; it is
 *                                    without power, every relay off
 *   deaf ID | hears ID               the FIFO's "deaf ID" or "hear ID" is in force
 * So an FT232R's relay lines give its relays after everything that can switch them.
 * A line on the FIFO CONTROL (made if missing), "unplug ID" or "plug ID", takes the
 * board off the bus or puts it back; a board plugged again starts as one that was
 * without power: relays off, an FT232R's latch 0, its mode reset, its pins inputs.
 * "deaf ID" has an FT232R board stall every read-pins request, on the bus and
 * powered all the while, until "hear ID".
 * SIGTERM unplugs every board, then ends the program. */
#define _GNU_SOURCE
#include <dirent.h>
#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "control_lines.h"

#define MAX_BOARDS 4
#define GADGETS "/sys/kernel/config/usb_gadget"
#define MOUNTS "/tmp/gadget-ffs"
#define HOST_WAIT_MS 20000

enum kind { CH340, FTDI };

/* CH340 vendor requests and what the chip reports. */
#define CH341_READ_VERSION 0x5F
#define CH341_WRITE_REG 0x9A
#define CH341_READ_REG 0x95
#define CH341_SERIAL_INIT 0xA1
#define CH341_MODEM_CTRL 0xA4
#define CH341_VERSION 0x31
#define FRAME_START 0xA0
#define QUERY 0xFF

/* FTDI vendor requests. */
#define FTDI_RESET 0x00
#define FTDI_MODEM_CTRL 0x01
#define FTDI_SET_FLOW 0x02
#define FTDI_SET_BAUD 0x03
#define FTDI_SET_DATA 0x04
#define FTDI_MODEM_STATUS 0x05
#define FTDI_SET_EVENT_CHAR 0x06
#define FTDI_SET_ERROR_CHAR 0x07
#define FTDI_SET_LATENCY 0x09
#define FTDI_GET_LATENCY 0x0A
#define FTDI_SET_BITMODE 0x0B
#define FTDI_READ_PINS 0x0C
#define FTDI_READ_EEPROM 0x90
#define FTDI_MODE_BITBANG 0x01
static const uint8_t FtdiStatus[2] = {0x01, 0x60}; /* no modem line active; transmitter empty */

struct board {
    enum kind kind;
    char id[32];
    int channels;      /* CH340 */
    uint8_t initial;   /* CH340: relays when first plugged */
    int answers;       /* CH340: answers FF */
    int index;         /* of the gadget and its UDC */
    int ep0, in, out;  /* FunctionFS files */
    pthread_mutex_t lock;
    pthread_cond_t answer; /* CH340: there are replies to send */
    /* What power-up resets, under 'lock'. */
    uint8_t relays;    /* CH340 */
    uint8_t regs[256]; /* CH340 */
    uint8_t frame[4];  /* CH340: the frame being received */
    int have;
    char replies[256]; /* CH340: what its UART has still to send */
    size_t replies_length;
    uint8_t mode, mask, latch, latency; /* FTDI */
    int deaf; /* FTDI: stalls read pins; power-up leaves it, under 'lock' */
    /* The main thread's: whether the host sees it, or it is awaited until due_ms. */
    int plugged, awaited;
    long long due_ms;
    char where[64];
};

static struct board Boards[MAX_BOARDS];
static int BoardCount;
static pthread_mutex_t OutputLock = PTHREAD_MUTEX_INITIALIZER;

static long long NowNs(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

static _Noreturn void Die(const char *what)
{
    fprintf(stderr, "gadget_relay: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* One line of the record, whole, before the caller goes on. */
static void Say(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    pthread_mutex_lock(&OutputLock);
    vprintf(format, args);
    fflush(stdout);
    pthread_mutex_unlock(&OutputLock);
    va_end(args);
}

static int WriteText(const char *path, const char *text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const ssize_t length = (ssize_t)strlen(text);
    const int written = fd >= 0 && write(fd, text, (size_t)length) == length;
    if (fd >= 0)
        close(fd);
    return written ? 0 : -1;
}

static void Attribute(const struct board *b, const char *name, const char *value)
{
    char path[256];
    snprintf(path, sizeof path, GADGETS "/relay%d/%s", b->index, name);
    if (WriteText(path, value) != 0)
        Die(path);
}

static void MakeDir(const char *format, int index)
{
    char path[256];
    snprintf(path, sizeof path, format, index);
    if (mkdir(path, 0755) != 0 && errno != EEXIST)
        Die(path);
}

/* Takes away the gadget an earlier run left, if any. */
static void Remove(int index)
{
    char path[256];
    snprintf(path, sizeof path, GADGETS "/relay%d/UDC", index);
    WriteText(path, "\n");
    snprintf(path, sizeof path, GADGETS "/relay%d/configs/c.1/ffs.relay%d", index, index);
    unlink(path);
    snprintf(path, sizeof path, GADGETS "/relay%d/configs/c.1", index);
    rmdir(path);
    snprintf(path, sizeof path, MOUNTS "/relay%d", index);
    umount2(path, MNT_DETACH);
    snprintf(path, sizeof path, GADGETS "/relay%d/functions/ffs.relay%d", index, index);
    rmdir(path);
    snprintf(path, sizeof path, GADGETS "/relay%d/strings/0x409", index);
    rmdir(path);
    snprintf(path, sizeof path, GADGETS "/relay%d", index);
    rmdir(path);
}

/* ---- FunctionFS: descriptors, ep0 and the bulk endpoints ---- */

struct descriptors {
    struct usb_functionfs_descs_head_v2 header;
    uint32_t fs_count;
    struct usb_interface_descriptor interface;
    struct usb_endpoint_descriptor_no_audio endpoints[3];
} __attribute__((packed));

static struct usb_endpoint_descriptor_no_audio Endpoint(uint8_t address, uint8_t type, uint16_t size)
{
    return (struct usb_endpoint_descriptor_no_audio){
        .bLength = USB_DT_ENDPOINT_SIZE, .bDescriptorType = USB_DT_ENDPOINT, .bEndpointAddress = address,
        .bmAttributes = type, .wMaxPacketSize = htole16(size), .bInterval = type == USB_ENDPOINT_XFER_INT ? 1 : 0};
}

/* Full speed only, as both chips are. Endpoint files ep1 (bulk IN), ep2 (bulk OUT)
 * and, on the CH340, ep3 (interrupt IN, which ch341 wants but that stays idle).
 * Vendor requests to the device reach ep0 by FUNCTIONFS_ALL_CTRL_RECIP. */
static void WriteDescriptors(const struct board *b)
{
    const int endpoints = b->kind == CH340 ? 3 : 2;
    const uint16_t packet = b->kind == CH340 ? 32 : 64;
    struct descriptors d = {
        .header = {.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2),
                   .flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_ALL_CTRL_RECIP)},
        .fs_count = htole32(1u + (uint32_t)endpoints),
        .interface = {.bLength = USB_DT_INTERFACE_SIZE, .bDescriptorType = USB_DT_INTERFACE,
                      .bNumEndpoints = (uint8_t)endpoints, .bInterfaceClass = USB_CLASS_VENDOR_SPEC,
                      .bInterfaceSubClass = b->kind == CH340 ? 1 : 0xFF,
                      .bInterfaceProtocol = b->kind == CH340 ? 2 : 0xFF},
        .endpoints = {Endpoint(USB_DIR_IN | 1, USB_ENDPOINT_XFER_BULK, packet),
                      Endpoint(USB_DIR_OUT | 2, USB_ENDPOINT_XFER_BULK, packet),
                      Endpoint(USB_DIR_IN | 3, USB_ENDPOINT_XFER_INT, 8)},
    };
    const size_t length = offsetof(struct descriptors, endpoints) + (size_t)endpoints * USB_DT_ENDPOINT_SIZE;
    d.header.length = htole32((uint32_t)length);
    const struct usb_functionfs_strings_head strings = {
        .magic = htole32(FUNCTIONFS_STRINGS_MAGIC), .length = htole32(sizeof strings)};
    if (write(b->ep0, &d, length) != (ssize_t)length || write(b->ep0, &strings, sizeof strings) != sizeof strings)
        Die("FunctionFS descriptors");
}

static int OpenEndpoint(int index, int number)
{
    char path[128];
    snprintf(path, sizeof path, MOUNTS "/relay%d/ep%d", index, number);
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        Die(path);
    return fd;
}

/* Answers the data stage of a request: 'length' bytes of 'reply' to the host, an
 * empty status for a request without data, or a stall (length < 0). */
static void Answer(const struct board *b, const struct usb_ctrlrequest *request, const uint8_t *reply, int length)
{
    const int in = request->bRequestType & USB_DIR_IN;
    const uint16_t wanted = le16toh(request->wLength);
    uint8_t ignored[64];
    ssize_t done;
    if (length < 0) /* the other direction than the request's stalls it */
        done = in ? read(b->ep0, ignored, 0) : write(b->ep0, ignored, 0);
    else if (in)
        done = write(b->ep0, reply, (size_t)(length < wanted ? length : wanted));
    else
        done = read(b->ep0, ignored, wanted < sizeof ignored ? wanted : sizeof ignored);
    if (done < 0 && length >= 0 && errno != EIDRM && errno != ESHUTDOWN)
        Say("bad %s control request %02x: %s\n", b->id, request->bRequest, strerror(errno));
}

/* ---- CH340 ---- */

static void Ch340PowerUp(struct board *b)
{
    memset(b->regs, 0, sizeof b->regs);
    b->regs[0x06] = 0xFF; /* modem status, inverted: no line active */
    b->regs[0x07] = 0xEE;
    b->relays = 0;
    b->have = 0;
    b->replies_length = 0;
}

static int Ch340Request(struct board *b, const struct usb_ctrlrequest *request, uint8_t *reply)
{
    const uint16_t value = le16toh(request->wValue), index = le16toh(request->wIndex);
    switch (request->bRequest) {
    case CH341_READ_VERSION:
        reply[0] = CH341_VERSION;
        reply[1] = 0x00;
        return 2;
    case CH341_READ_REG:
        reply[0] = b->regs[value & 0xFF];
        reply[1] = b->regs[value >> 8];
        return 2;
    case CH341_WRITE_REG:
        b->regs[value & 0xFF] = (uint8_t)index;
        b->regs[value >> 8] = (uint8_t)(index >> 8);
        return 0;
    case CH341_SERIAL_INIT:
    case CH341_MODEM_CTRL:
        return 0;
    default:
        return -1;
    }
}

static void Ch340Query(struct board *b)
{
    Say("query %s %s\n", b->id, b->answers ? "answered" : "unanswered");
    for (int relay = 1; b->answers && relay <= b->channels; ++relay) {
        char line[16];
        const size_t length = (size_t)snprintf(line, sizeof line, "CH%d: %s\r\n", relay,
                                               b->relays & (1u << (relay - 1)) ? "ON" : "OFF");
        if (b->replies_length + length <= sizeof b->replies) { /* else its UART drops it */
            memcpy(b->replies + b->replies_length, line, length);
            b->replies_length += length;
        }
    }
    pthread_cond_signal(&b->answer);
}

static void Ch340Frame(struct board *b, long long at)
{
    const uint8_t *f = b->frame;
    const int relay = f[1];
    if (f[3] != (uint8_t)(f[0] + f[1] + f[2]) || relay < 1 || relay > b->channels || f[2] > 1) {
        Say("bad %s frame %02x %02x %02x %02x\n", b->id, f[0], f[1], f[2], f[3]);
        return;
    }
    const uint8_t bit = (uint8_t)(1u << (relay - 1));
    b->relays = f[2] ? (uint8_t)(b->relays | bit) : (uint8_t)(b->relays & ~bit);
    Say("relay %s 0x%02x %s %d at %lld\n", b->id, b->relays, f[2] ? "on" : "off", relay, at);
}

/* The board's microcontroller reading the line: frames, and FF between them. */
static void Ch340Received(struct board *b, const uint8_t *bytes, size_t count, long long at)
{
    for (size_t i = 0; i < count; ++i) {
        if (b->have > 0 || bytes[i] == FRAME_START) {
            b->frame[b->have++] = bytes[i];
            if (b->have == 4) {
                Ch340Frame(b, at);
                b->have = 0;
            }
        } else if (bytes[i] == QUERY) {
            Ch340Query(b);
        } else {
            Say("bad %s byte %02x\n", b->id, bytes[i]);
        }
    }
}

/* Whether an endpoint's transfer failed only because the board went off the bus;
 * the next one waits until it is back. */
static int Unplugged(void)
{
    return errno == ESHUTDOWN || errno == ECONNRESET || errno == EINTR;
}

/* Bulk IN: the board's answers, a line at a time as its UART hands them on. Those
 * of a board that lost power meanwhile are gone with it. */
static void *Ch340Replies(void *argument)
{
    struct board *b = argument;
    for (;;) {
        char line[32];
        pthread_mutex_lock(&b->lock);
        while (b->replies_length == 0)
            pthread_cond_wait(&b->answer, &b->lock);
        const char *end = memchr(b->replies, '\n', b->replies_length);
        const size_t length = end ? (size_t)(end + 1 - b->replies) : b->replies_length;
        memcpy(line, b->replies, length);
        b->replies_length -= length;
        memmove(b->replies, b->replies + length, b->replies_length);
        pthread_mutex_unlock(&b->lock);
        if (write(b->in, line, length) < 0 && !Unplugged())
            Die("bulk IN");
    }
}

/* ---- FT232R ---- */

/* What a request answers that the board refuses on purpose: a stall, unrecorded. */
#define REFUSED (-2)

static void FtdiPowerUp(struct board *b)
{
    b->mode = 0;
    b->mask = 0;
    b->latch = 0;
    b->latency = 16;
}

/* The relays: those whose pins are outputs in bit-bang mode with the latch high. */
static uint8_t FtdiRelays(const struct board *b)
{
    return b->mode == FTDI_MODE_BITBANG ? (uint8_t)(b->latch & b->mask) : 0;
}

/* The pins' levels: outputs at the latch, inputs pulled up. */
static uint8_t FtdiPins(const struct board *b)
{
    return b->mode == FTDI_MODE_BITBANG ? (uint8_t)((b->latch & b->mask) | ~b->mask) : 0xFF;
}

static int FtdiRequest(struct board *b, const struct usb_ctrlrequest *request, uint8_t *reply)
{
    const uint16_t value = le16toh(request->wValue);
    switch (request->bRequest) {
    case FTDI_RESET:
    case FTDI_MODEM_CTRL:
    case FTDI_SET_FLOW:
    case FTDI_SET_BAUD:
    case FTDI_SET_DATA:
    case FTDI_SET_EVENT_CHAR:
    case FTDI_SET_ERROR_CHAR:
        return 0;
    case FTDI_MODEM_STATUS:
        memcpy(reply, FtdiStatus, sizeof FtdiStatus);
        return 2;
    case FTDI_SET_LATENCY:
        b->latency = (uint8_t)value;
        return 0;
    case FTDI_GET_LATENCY:
        reply[0] = b->latency;
        return 1;
    case FTDI_SET_BITMODE: /* the latch stays: the pins made outputs drive it at once */
        b->mode = (uint8_t)(value >> 8);
        b->mask = (uint8_t)value;
        Say("relay %s 0x%02x mode 0x%02x mask 0x%02x at %lld\n", b->id, FtdiRelays(b), b->mode, b->mask, NowNs());
        return 0;
    case FTDI_READ_PINS:
        if (b->deaf)
            return REFUSED;
        reply[0] = FtdiPins(b);
        return 1;
    case FTDI_READ_EEPROM: /* blank: no CBUS pin is a GPIO */
        reply[0] = reply[1] = 0;
        return 2;
    default:
        return -1;
    }
}

static void FtdiReceived(struct board *b, const uint8_t *bytes, size_t count, long long at)
{
    if (b->mode != FTDI_MODE_BITBANG) {
        Say("bad %s %zu bytes outside bit-bang mode\n", b->id, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        b->latch = bytes[i];
        Say("relay %s 0x%02x byte 0x%02x at %lld\n", b->id, FtdiRelays(b), bytes[i], at);
    }
}

/* Bulk IN: the modem status, once per latency timer, whenever the host asks. */
static void *FtdiStatusLoop(void *argument)
{
    struct board *b = argument;
    for (;;) {
        if (write(b->in, FtdiStatus, sizeof FtdiStatus) < 0 && !Unplugged())
            Die("bulk IN");
        pthread_mutex_lock(&b->lock);
        const int latency = b->latency ? b->latency : 1;
        pthread_mutex_unlock(&b->lock);
        usleep((useconds_t)latency * 1000);
    }
}

/* ---- both ---- */

static void PowerUp(struct board *b)
{
    pthread_mutex_lock(&b->lock);
    if (b->kind == CH340)
        Ch340PowerUp(b);
    else
        FtdiPowerUp(b);
    pthread_mutex_unlock(&b->lock);
}

static void Setup(struct board *b, const struct usb_ctrlrequest *request)
{
    uint8_t reply[8];
    int length = -1;
    if ((request->bRequestType & USB_TYPE_MASK) == USB_TYPE_VENDOR) {
        pthread_mutex_lock(&b->lock);
        length = b->kind == CH340 ? Ch340Request(b, request, reply) : FtdiRequest(b, request, reply);
        pthread_mutex_unlock(&b->lock);
    }
    if (length < 0 && length != REFUSED)
        Say("bad %s request %02x %02x value %04x index %04x\n", b->id, request->bRequestType, request->bRequest,
            le16toh(request->wValue), le16toh(request->wIndex));
    Answer(b, request, reply, length);
}

static void *Control(void *argument)
{
    struct board *b = argument;
    for (;;) {
        struct usb_functionfs_event events[4];
        const ssize_t got = read(b->ep0, events, sizeof events);
        if (got < 0 && (errno == EINTR || errno == EIDRM))
            continue;
        if (got < 0)
            Die("ep0");
        for (size_t i = 0; i < (size_t)got / sizeof events[0]; ++i) {
            if (events[i].type == FUNCTIONFS_SETUP)
                Setup(b, &events[i].u.setup);
        }
    }
}

/* Bulk OUT: what the host writes, a packet at a time. */
static void *Receive(void *argument)
{
    struct board *b = argument;
    uint8_t packet[64];
    for (;;) {
        const ssize_t got = read(b->out, packet, b->kind == CH340 ? 32 : 64);
        if (got < 0 && !Unplugged())
            Die("bulk OUT");
        if (got <= 0)
            continue;
        const long long at = NowNs();
        pthread_mutex_lock(&b->lock);
        if (b->kind == CH340)
            Ch340Received(b, packet, (size_t)got, at);
        else
            FtdiReceived(b, packet, (size_t)got, at);
        pthread_mutex_unlock(&b->lock);
    }
}

static void Start(pthread_t *thread, void *(*run)(void *), struct board *b)
{
    if (pthread_create(thread, NULL, run, b) != 0)
        Die("thread");
}

static void Create(struct board *b)
{
    Remove(b->index);
    MakeDir(GADGETS "/relay%d", b->index);
    const int ch340 = b->kind == CH340;
    Attribute(b, "idVendor", ch340 ? "0x1a86" : "0x0403");
    Attribute(b, "idProduct", ch340 ? "0x7523" : "0x6001");
    Attribute(b, "bcdDevice", ch340 ? "0x0254" : "0x0600");
    MakeDir(GADGETS "/relay%d/strings/0x409", b->index);
    Attribute(b, "strings/0x409/product", ch340 ? "USB Serial" : "FT232R USB UART");
    if (!ch340) {
        Attribute(b, "strings/0x409/manufacturer", "FTDI");
        Attribute(b, "strings/0x409/serialnumber", b->id);
    }
    MakeDir(GADGETS "/relay%d/configs/c.1", b->index);
    Attribute(b, "configs/c.1/MaxPower", "100");
    char function[128], link[128], mount_point[64], name[16];
    snprintf(name, sizeof name, "relay%d", b->index);
    snprintf(function, sizeof function, GADGETS "/relay%d/functions/ffs.%s", b->index, name);
    snprintf(link, sizeof link, GADGETS "/relay%d/configs/c.1/ffs.%s", b->index, name);
    if (mkdir(function, 0755) != 0 || symlink(function, link) != 0)
        Die(function);
    snprintf(mount_point, sizeof mount_point, MOUNTS "/%s", name);
    mkdir(MOUNTS, 0755);
    mkdir(mount_point, 0755);
    if (mount(name, mount_point, "functionfs", 0, NULL) != 0)
        Die(mount_point);
    char ep0[96];
    snprintf(ep0, sizeof ep0, "%s/ep0", mount_point);
    b->ep0 = open(ep0, O_RDWR | O_CLOEXEC);
    if (b->ep0 < 0)
        Die(ep0);
    WriteDescriptors(b);
    b->in = OpenEndpoint(b->index, 1);
    b->out = OpenEndpoint(b->index, 2);
    pthread_mutex_init(&b->lock, NULL);
    pthread_cond_init(&b->answer, NULL);
    PowerUp(b);
    b->relays = b->initial;
    pthread_t thread;
    Start(&thread, Control, b);
    Start(&thread, Receive, b);
    Start(&thread, ch340 ? Ch340Replies : FtdiStatusLoop, b);
}

/* ---- plugging ---- */

static int Bind(struct board *b, int on)
{
    char udc[32];
    snprintf(udc, sizeof udc, on ? "dummy_udc.%d\n" : "\n", b->index);
    char path[128];
    snprintf(path, sizeof path, GADGETS "/relay%d/UDC", b->index);
    return WriteText(path, udc);
}

/* The host side's USB device of the board ("3-1"), found below its dummy_hcd; empty
 * when the host does not see it. */
static void HostDevice(const struct board *b, char *name, size_t size)
{
    char path[128];
    snprintf(path, sizeof path, "/sys/devices/platform/dummy_hcd.%d", b->index);
    name[0] = '\0';
    DIR *dir = opendir(path);
    const struct dirent *entry;
    while (dir && (entry = readdir(dir))) {
        char device[600];
        unsigned bus;
        if (sscanf(entry->d_name, "usb%u", &bus) != 1)
            continue;
        snprintf(device, sizeof device, "%s/%s/%u-1/%u-1:1.0", path, entry->d_name, bus, bus);
        if (access(device, F_OK) == 0)
            snprintf(name, size, "%u-1", bus);
    }
    if (dir)
        closedir(dir);
}

/* The tty a serial driver made of the board's interface: empty until there is one. */
static void Tty(const struct board *b, const char *device, char *tty, size_t size)
{
    char path[300];
    unsigned bus = 0;
    sscanf(device, "%u", &bus);
    snprintf(path, sizeof path, "/sys/devices/platform/dummy_hcd.%d/usb%u/%s/%s:1.0", b->index, bus, device,
             device);
    tty[0] = '\0';
    DIR *dir = opendir(path);
    const struct dirent *entry;
    while (dir && (entry = readdir(dir))) {
        char node[300];
        snprintf(node, sizeof node, "/dev/%s", entry->d_name);
        if (strncmp(entry->d_name, "ttyUSB", 6) == 0 && access(node, F_OK) == 0)
            snprintf(tty, size, "%s", node);
    }
    if (dir)
        closedir(dir);
}

/* Whether the host is done with the board as it is now: a CH340's tty is there; an
 * FT232R is there, and ftdi_sio, where loaded, has made its tty, so that nothing
 * claims the chip after a program has. */
static int HostReady(struct board *b)
{
    char device[64], tty[300];
    HostDevice(b, device, sizeof device);
    if (!device[0])
        return 0;
    Tty(b, device, tty, sizeof tty);
    if (b->kind == CH340 || access("/sys/bus/usb/drivers/ftdi_sio", F_OK) == 0) {
        if (!tty[0])
            return 0;
    }
    snprintf(b->where, sizeof b->where, "%s", b->kind == CH340 ? tty : device);
    return 1;
}

static void Plug(struct board *b)
{
    if (Bind(b, 1) != 0)
        Die("binding the UDC");
    b->awaited = 1;
    b->due_ms = NowNs() / 1000000 + HOST_WAIT_MS;
}

/* Off the bus and without power; said once the host has let the board go. */
static void Unplug(struct board *b)
{
    if (Bind(b, 0) != 0)
        Die("unbinding the UDC");
    PowerUp(b);
    const long long due = NowNs() / 1000000 + HOST_WAIT_MS;
    char device[64];
    for (HostDevice(b, device, sizeof device); device[0]; HostDevice(b, device, sizeof device)) {
        if (NowNs() / 1000000 > due) {
            fprintf(stderr, "gadget_relay: %s: the host still sees it after %d ms\n", b->id, HOST_WAIT_MS);
            exit(1);
        }
        usleep(5000);
    }
    b->plugged = 0;
    b->awaited = 0;
    Say("unplugged %s\n", b->id);
}

/* Has an FT232R stall its read-pins requests, or answer them again; said once in force. */
static void Deafen(struct board *b, int deaf)
{
    pthread_mutex_lock(&b->lock);
    b->deaf = deaf;
    pthread_mutex_unlock(&b->lock);
    Say("%s %s\n", deaf ? "deaf" : "hears", b->id);
}

static int Command(const char *line, void *unused)
{
    (void)unused;
    char verb[16], id[32];
    if (sscanf(line, "%15s %31s", verb, id) != 2) {
        fprintf(stderr, "gadget_relay: control line not understood: %s\n", line);
        return 0;
    }
    for (int i = 0; i < BoardCount; ++i) {
        struct board *b = &Boards[i];
        if (strcmp(b->id, id) != 0)
            continue;
        if (strcmp(verb, "unplug") == 0 && (b->plugged || b->awaited))
            Unplug(b);
        else if (strcmp(verb, "plug") == 0 && !b->plugged && !b->awaited)
            Plug(b);
        else if (b->kind == FTDI && (strcmp(verb, "deaf") == 0 || strcmp(verb, "hear") == 0))
            Deafen(b, verb[0] == 'd');
    }
    return 0;
}

static void ParseBoard(const char *text, struct board *b)
{
    char kind[8], answers[8] = "";
    unsigned state = 0;
    const int fields = sscanf(text, "%7[^:]:%31[^:]:%d:%x:%7s", kind, b->id, &b->channels, &state, answers);
    if (fields == 2 && strcmp(kind, "ftdi") == 0) {
        b->kind = FTDI;
        return;
    }
    const int silent = strcmp(answers, "silent") == 0;
    if (fields != 5 || strcmp(kind, "ch340") != 0 || b->channels < 1 || b->channels > 8 || state > 0xFF
        || (!silent && strcmp(answers, "answers") != 0)) {
        fprintf(stderr, "gadget_relay: a board is ch340:ID:CHANNELS:STATE:answers|silent or ftdi:SERIAL, not %s\n",
                text);
        exit(2);
    }
    b->kind = CH340;
    b->answers = !silent;
    b->initial = (uint8_t)state & (uint8_t)((1u << b->channels) - 1);
}

int main(int argc, char **argv)
{
    if (argc < 3 || argc - 2 > MAX_BOARDS) {
        fprintf(stderr, "usage: gadget_relay CONTROL BOARD... (up to %d boards)\n", MAX_BOARDS);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, NULL); /* before any thread: the main one takes it */
    /* The boards' threads answer at once, as the chips do, whatever the program under
     * test keeps the CPU busy with: the record's times are those of the transfers. */
    const struct sched_param priority = {.sched_priority = 1};
    if (sched_setscheduler(0, SCHED_FIFO, &priority) != 0)
        Die("SCHED_FIFO");
    const int stopped = signalfd(-1, &stop, SFD_CLOEXEC);
    if (stopped < 0)
        Die("signalfd");
    if (access(GADGETS, F_OK) != 0 && mount("none", "/sys/kernel/config", "configfs", 0, NULL) != 0)
        Die("configfs");
    if (mkfifo(argv[1], 0600) != 0 && errno != EEXIST)
        Die(argv[1]);
    const int control = open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC); /* never sees EOF */
    if (control < 0)
        Die(argv[1]);
    for (BoardCount = 0; BoardCount < argc - 2; ++BoardCount) {
        struct board *b = &Boards[BoardCount];
        b->index = BoardCount;
        ParseBoard(argv[2 + BoardCount], b);
        Create(b);
        Plug(b);
    }
    int ready = 0;
    for (;;) {
        int waiting = 0;
        for (int i = 0; i < BoardCount; ++i) {
            struct board *b = &Boards[i];
            if (!b->awaited)
                continue;
            if (HostReady(b)) {
                b->awaited = 0;
                b->plugged = 1;
                Say("plugged %s %s\n", b->id, b->where);
            } else if (NowNs() / 1000000 > b->due_ms) {
                fprintf(stderr, "gadget_relay: %s: the host did not see it within %d ms\n", b->id, HOST_WAIT_MS);
                return 1;
            } else {
                ++waiting;
            }
        }
        if (!waiting && !ready) {
            Say("ready\n");
            ready = 1;
        }
        struct pollfd fds[2] = {{.fd = control, .events = POLLIN}, {.fd = stopped, .events = POLLIN}};
        if (poll(fds, 2, waiting ? 5 : -1) < 0 && errno != EINTR)
            Die("poll");
        if (fds[0].revents & POLLIN)
            ReadControlLines(control, Command, NULL);
        if (fds[1].revents & POLLIN)
            break;
    }
    for (int i = 0; i < BoardCount; ++i) {
        if (Boards[i].plugged || Boards[i].awaited)
            Unplug(&Boards[i]);
    }
    return 0;
}
