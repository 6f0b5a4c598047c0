#pragma once
// USB HID relay boards through the kernel's hidraw nodes (HidRelayProtocol.h).

#include "BoardChoice.h"
#include "HidRelayProtocol.h"
#include "RelayBoard.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::boards {

// A hidraw node as sysfs describes it, without opening it.
struct HidrawNode {
    std::string path; // /dev/hidrawN
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string name; // "<maker> <product>"
};

// The device's IDs and name from a hidraw node's device/uevent text ("HID_ID=0003:
// 000016C0:000005DF", "HID_NAME=…"); nothing when they are not there.
std::optional<HidrawNode> parseHidUevent(std::string_view text);

// The system calls on hidraw nodes; tests put a fake in their place.
class Hidraw {
public:
    virtual ~Hidraw() = default;
    virtual std::vector<HidrawNode> nodes() = 0;
    virtual int open(const std::string &path) = 0; // descriptor, or -1 and errno
    virtual bool getFeature(int fd, hidrelay::Report &report) = 0; // false and errno
    virtual bool setFeature(int fd, const hidrelay::Report &report) = 0;
    virtual void close(int fd) = 0;
};

class SystemHidraw final : public Hidraw {
public:
    std::vector<HidrawNode> nodes() override;
    int open(const std::string &path) override;
    bool getFeature(int fd, hidrelay::Report &report) override;
    bool setFeature(int fd, const hidrelay::Report &report) override;
    void close(int fd) override;
};

// A HID relay board found on the system, for listings.
struct FoundHidBoard {
    std::string path;
    int channels = 0;
    std::string id;    // empty when the node could not be opened
    std::string error; // why not
    std::optional<Relays> relays;
};
std::vector<FoundHidBoard> findHidBoards(Hidraw &hidraw);

class HidRelay final : public RelayBoard {
public:
    HidRelay(const BoardChoice &choice, Hidraw &hidraw) : m_choice(choice), m_hidraw(hidraw) {}
    ~HidRelay() override { close(); }

    std::string name() const override;
    bool open(std::optional<Relays> hold, std::string &why) override;
    int channels() const override { return m_channels; }
    bool set(Relays relays, std::string &why) override;
    std::optional<Relays> get(std::string &why) override;
    void close() override;

private:
    bool send(const hidrelay::Report &command, std::string &why);

    BoardChoice m_choice;
    Hidraw &m_hidraw;
    int m_fd = -1;
    std::string m_path;
    int m_channels = 0;
};

} // namespace tolvane::boards
