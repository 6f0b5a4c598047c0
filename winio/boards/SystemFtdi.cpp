// FtdiLink on libftdi: the only file that includes <ftdi.h>.

#include "FtdiRelay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <ftdi.h>
#include <libusb.h>
#include <unistd.h>

namespace tolvane::boards {

namespace {

using namespace ftdirelay;

static_assert(kModeBitbang == BITMODE_BITBANG);

struct FreeContext {
    void operator()(ftdi_context *ftdi) const { ftdi_free(ftdi); }
};
using Context = std::unique_ptr<ftdi_context, FreeContext>;

struct FreeList {
    void operator()(ftdi_device_list *list) const { ftdi_list_free(&list); }
};
using DeviceList = std::unique_ptr<ftdi_device_list, FreeList>;

// A context whose requests give up after kTimeout. libftdi's default, kept here,
// detaches the kernel's ftdi_sio driver from a chip when it opens it.
Context newContext(FtdiError &error)
{
    Context ftdi(ftdi_new());
    if (!ftdi) {
        error.text = "libftdi cannot start (libusb_init failed)";
        return ftdi;
    }
    ftdi->usb_read_timeout = int(kTimeout.count());
    ftdi->usb_write_timeout = int(kTimeout.count());
    return ftdi;
}

DeviceList findAll(ftdi_context *ftdi)
{
    ftdi_device_list *list = nullptr;
    if (ftdi_usb_find_all(ftdi, &list, kVendor, kProduct) < 0)
        return nullptr;
    return DeviceList(list);
}

// "1-1.4": the bus, then the port on each hub down to the device.
std::string portPath(libusb_device *device)
{
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i)
        path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
    return path;
}

// The chip at 'path', in a context of its own; no device, with 'error', when it is
// not there.
struct Located {
    Context ftdi;
    DeviceList list;
    libusb_device *device = nullptr;
};
Located locate(const std::string &path, FtdiError &error)
{
    Located found{newContext(error), nullptr, nullptr};
    if (!found.ftdi)
        return found;
    found.list = findAll(found.ftdi.get());
    for (ftdi_device_list *entry = found.list.get(); entry && !found.device; entry = entry->next) {
        if (portPath(entry->dev) == path)
            found.device = entry->dev;
    }
    if (!found.device)
        error = {"not plugged in any more", false};
    return found;
}

// Whether the device's node refuses this user: libftdi says only that opening it
// failed.
bool denied(libusb_device *device)
{
    char node[32];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", unsigned(libusb_get_bus_number(device)),
                  unsigned(libusb_get_device_address(device)));
    return ::faccessat(AT_FDCWD, node, R_OK | W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EPERM);
}

FtdiError errorOf(ftdi_context *ftdi, libusb_device *device)
{
    return {ftdi_get_error_string(ftdi), denied(device)};
}

class SystemFtdiChip final : public FtdiChip {
public:
    explicit SystemFtdiChip(Context ftdi) : m_ftdi(std::move(ftdi)) {}
    // Closing sends no request: the pins keep their levels and bit-bang mode.
    ~SystemFtdiChip() override { ftdi_usb_close(m_ftdi.get()); }

    bool setBitbang(uint8_t outputs) override
    {
        return done(ftdi_set_bitmode(m_ftdi.get(), outputs, BITMODE_BITBANG) == 0);
    }

    bool write(uint8_t pins) override { return done(ftdi_write_data(m_ftdi.get(), &pins, 1) == 1); }

    std::optional<uint8_t> readPins() override
    {
        unsigned char pins = 0;
        if (!done(ftdi_read_pins(m_ftdi.get(), &pins) == 0))
            return std::nullopt;
        return pins;
    }

    FtdiError lastError() const override { return m_error; }

private:
    bool done(bool ok)
    {
        if (!ok)
            m_error = {ftdi_get_error_string(m_ftdi.get()), false};
        return ok;
    }

    Context m_ftdi;
    FtdiError m_error;
};

} // namespace

std::vector<FtdiDevice> SystemFtdi::devices()
{
    FtdiError error;
    const Context ftdi = newContext(error);
    const DeviceList list = ftdi ? findAll(ftdi.get()) : nullptr;
    std::vector<FtdiDevice> found;
    for (ftdi_device_list *entry = list.get(); entry; entry = entry->next) {
        char description[128] = "";
        char serial[128] = "";
        FtdiDevice device{portPath(entry->dev), {}, {}, {}, libusb_get_device_address(entry->dev)};
        // Opens the device only to read its strings; claims nothing.
        if (ftdi_usb_get_strings(ftdi.get(), entry->dev, nullptr, 0, description, sizeof description, serial,
                                 sizeof serial)
            == 0) {
            device.serial = serial;
            device.description = description;
        } else {
            device.error = errorOf(ftdi.get(), entry->dev);
        }
        found.push_back(std::move(device));
    }
    std::ranges::sort(found, {}, &FtdiDevice::path);
    return found;
}

std::optional<uint8_t> SystemFtdi::peekPins(const std::string &path, FtdiError &error)
{
    // Opening through libftdi would claim the chip, detaching ftdi_sio from what may
    // be someone's serial cable, reset it and set its baud rate. "Read pins" is a
    // vendor request on the control pipe: it needs the device open, nothing more.
    const Located found = locate(path, error);
    if (!found.device)
        return std::nullopt;
    libusb_device_handle *handle = nullptr;
    const int opened = libusb_open(found.device, &handle);
    if (opened != 0) {
        error = {std::string("cannot open it: ") + libusb_strerror(opened), opened == LIBUSB_ERROR_ACCESS};
        return std::nullopt;
    }
    ftdi_set_usbdev(found.ftdi.get(), handle);
    unsigned char pins = 0;
    const bool read = ftdi_read_pins(found.ftdi.get(), &pins) == 0;
    if (!read)
        error = errorOf(found.ftdi.get(), found.device);
    ftdi_set_usbdev(found.ftdi.get(), nullptr);
    libusb_close(handle);
    return read ? std::optional<uint8_t>(pins) : std::nullopt;
}

std::unique_ptr<FtdiChip> SystemFtdi::open(const std::string &path, FtdiError &error)
{
    Located found = locate(path, error);
    if (!found.device)
        return nullptr;
    const int result = ftdi_usb_open_dev(found.ftdi.get(), found.device);
    if (result != 0) {
        // -8: the kernel's driver could not be detached for want of permission.
        error = errorOf(found.ftdi.get(), found.device);
        error.denied = error.denied || result == -8;
        return nullptr;
    }
    return std::make_unique<SystemFtdiChip>(std::move(found.ftdi));
}

} // namespace tolvane::boards
