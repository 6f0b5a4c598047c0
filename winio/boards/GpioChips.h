#pragma once
// The kernel's GPIO chips as the GPIO relay board uses them: what each chip and
// line is, and a request of output lines held for as long as it lives. The calls of
// libgpiod are all in one file (GpioChipsV1.cpp, the 1.x API Debian 12 ships), so
// another API version can live beside it; tests put a fake here.

#include <memory>
#include <string>
#include <vector>

namespace tolvane::boards {

struct GpioLineInfo {
    unsigned offset = 0;
    std::string name;     // empty when the chip names none
    bool used = false;    // requested by someone, or by a kernel driver
    std::string consumer; // who, when the kernel says
};

struct GpioChipInfo {
    std::string path;  // /dev/gpiochipN
    std::string name;  // gpiochipN
    std::string label; // the driver's: pinctrl-bcm2711, cp2112_gpio
    std::vector<GpioLineInfo> lines;
    int error = 0;     // errno when the chip could not be opened; no lines then
};

// Output lines held by one request. Values are logical: with active-low, 1 drives
// the line low.
class GpioRequest {
public:
    virtual ~GpioRequest() = default; // gives the lines back as they are
    virtual bool set(const std::vector<int> &values) = 0; // false and errno
    virtual bool get(std::vector<int> &values) = 0;
};

class GpioChips {
public:
    virtual ~GpioChips() = default;
    // Every chip under /dev, with its lines.
    virtual std::vector<GpioChipInfo> chips() = 0;
    // Requests the lines as outputs for consumer "tolvane", set to 'initial'; null
    // and errno when they cannot be had.
    virtual std::unique_ptr<GpioRequest> request(const std::string &path, const std::vector<unsigned> &offsets,
                                                 bool activeLow, const std::vector<int> &initial) = 0;
};

class SystemGpioChips final : public GpioChips {
public:
    std::vector<GpioChipInfo> chips() override;
    std::unique_ptr<GpioRequest> request(const std::string &path, const std::vector<unsigned> &offsets,
                                         bool activeLow, const std::vector<int> &initial) override;
};

} // namespace tolvane::boards
