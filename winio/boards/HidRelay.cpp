#include "HidRelay.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace tolvane::boards {

namespace {

using namespace hidrelay;

std::optional<uint32_t> hexField(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// What to do about a node that cannot be opened.
std::string openError(const std::string &path, int error)
{
    std::string why = "cannot open " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM)
        why += "; " + udevAdvice();
    return why;
}

std::string lostError(int error)
{
    return notAnswering(std::strerror(error));
}

// The channels of a HID relay board; nothing for another device, even one that
// shares the board's IDs.
std::optional<int> relayChannels(const HidrawNode &node)
{
    if (node.vendor != kVendor || node.product != kProduct)
        return std::nullopt;
    return channelsFromName(node.name);
}

struct Opened {
    std::string path;
    int fd;
    int channels;
    std::string id;
};

} // namespace

std::optional<HidrawNode> parseHidUevent(std::string_view text)
{
    HidrawNode node;
    bool haveId = false;
    std::istringstream lines{std::string(text)};
    for (std::string line; std::getline(lines, line);) {
        std::string_view field = line;
        if (field.starts_with("HID_NAME=")) {
            node.name = field.substr(9);
        } else if (field.starts_with("HID_ID=")) {
            // bus:vendor:product, each in hexadecimal
            field.remove_prefix(7);
            const auto first = field.find(':');
            const auto second = field.find(':', first + 1);
            if (first == field.npos || second == field.npos)
                return std::nullopt;
            const auto vendor = hexField(field.substr(first + 1, second - first - 1));
            const auto product = hexField(field.substr(second + 1));
            if (!vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF)
                return std::nullopt;
            node.vendor = uint16_t(*vendor);
            node.product = uint16_t(*product);
            haveId = true;
        }
    }
    if (!haveId)
        return std::nullopt;
    return node;
}

std::vector<HidrawNode> SystemHidraw::nodes()
{
    std::vector<HidrawNode> found;
    std::error_code error;
    const std::filesystem::directory_iterator end;
    for (auto it = std::filesystem::directory_iterator("/sys/class/hidraw", error); !error && it != end;
         it.increment(error)) {
        std::ifstream file(it->path() / "device" / "uevent");
        std::stringstream text;
        text << file.rdbuf();
        if (auto node = parseHidUevent(text.str())) {
            node->path = "/dev/" + it->path().filename().string();
            found.push_back(std::move(*node));
        }
    }
    std::ranges::sort(found, {}, &HidrawNode::path);
    return found;
}

int SystemHidraw::open(const std::string &path)
{
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC);
}

bool SystemHidraw::getFeature(int fd, Report &report)
{
    report = command(0);
    int result;
    do
        result = ::ioctl(fd, HIDIOCGFEATURE(report.size()), report.data());
    while (result < 0 && errno == EINTR);
    if (result >= 0 && std::size_t(result) < report.size())
        errno = EPROTO;
    return result >= 0 && std::size_t(result) >= report.size();
}

bool SystemHidraw::setFeature(int fd, const Report &report)
{
    Report copy = report; // the ioctl's argument is not const
    int result;
    do
        result = ::ioctl(fd, HIDIOCSFEATURE(copy.size()), copy.data());
    while (result < 0 && errno == EINTR);
    return result >= 0;
}

void SystemHidraw::close(int fd)
{
    ::close(fd);
}

std::vector<FoundHidBoard> findHidBoards(Hidraw &hidraw)
{
    std::vector<FoundHidBoard> found;
    for (const HidrawNode &node : hidraw.nodes()) {
        const auto channels = relayChannels(node);
        if (!channels)
            continue;
        FoundHidBoard board{node.path, *channels, {}, {}, {}};
        const int fd = hidraw.open(node.path);
        Report report;
        if (fd < 0) {
            board.error = openError(node.path, errno);
        } else if (!hidraw.getFeature(fd, report)) {
            board.error = lostError(errno);
        } else {
            board.id = idFrom(report);
            board.relays = Relays(stateFrom(report) & allRelays(*channels));
        }
        if (fd >= 0)
            hidraw.close(fd);
        found.push_back(std::move(board));
    }
    return found;
}

std::string HidRelay::name() const
{
    std::string name = "USB HID relay board";
    if (!m_choice.id.empty())
        name += " " + m_choice.id;
    else if (!m_choice.path.empty())
        name += " at " + m_choice.path;
    if (m_fd >= 0 && m_choice.path.empty())
        name += " (" + m_path + ")";
    return name;
}

bool HidRelay::open(std::optional<Relays>, std::string &why)
{
    close();
    std::vector<Opened> matches;
    std::string refused; // why a candidate could not be opened
    for (const HidrawNode &node : m_hidraw.nodes()) {
        const auto channels = relayChannels(node);
        if (!channels)
            continue;
        if (!m_choice.path.empty() && !samePath(node.path, m_choice.path))
            continue;
        const int fd = m_hidraw.open(node.path);
        Report report;
        if (fd < 0 || !m_hidraw.getFeature(fd, report)) {
            refused = fd < 0 ? openError(node.path, errno) : node.path + " " + lostError(errno);
            if (fd >= 0)
                m_hidraw.close(fd);
            continue;
        }
        const std::string id = idFrom(report);
        if (!m_choice.id.empty() && id != m_choice.id) {
            m_hidraw.close(fd);
            continue;
        }
        matches.push_back({node.path, fd, *channels, id});
    }

    if (matches.size() != 1) {
        for (const Opened &board : matches)
            m_hidraw.close(board.fd);
    }
    if (matches.empty()) {
        why = !refused.empty() ? refused : "not plugged in (tolvane-ports lists the boards it finds)";
        return false;
    }
    if (matches.size() > 1) {
        why = std::to_string(matches.size()) + " boards answer to this line:";
        for (const Opened &board : matches)
            why += " " + board.id + " at " + board.path + ",";
        why.back() = ';';
        why += m_choice.id.empty() ? " choose one with id=ID" : " boards with one ID can be chosen only by path=";
        return false;
    }
    const Opened &board = matches.front();
    if (m_choice.channels && *m_choice.channels != board.channels) {
        why = "the board at " + board.path + " has " + std::to_string(board.channels) + " channels, not "
            + std::to_string(*m_choice.channels) + " as ports.conf says";
        m_hidraw.close(board.fd);
        return false;
    }
    m_fd = board.fd;
    m_path = board.path;
    m_channels = board.channels;
    return true;
}

bool HidRelay::send(const Report &command, std::string &why)
{
    if (m_hidraw.setFeature(m_fd, command))
        return true;
    why = lostError(errno);
    return false;
}

bool HidRelay::set(Relays relays, std::string &why)
{
    const auto now = get(why);
    if (!now)
        return false;
    const Relays all = allRelays(m_channels);
    if (relays != *now) {
        if (relays == all || relays == 0) {
            if (!send(command(relays ? kAllOn : kAllOff), why))
                return false;
        } else {
            for (int relay = 0; relay < m_channels; ++relay) {
                const bool on = relays & (1u << relay);
                if (on != bool(*now & (1u << relay)) && !send(command(on ? kRelayOn : kRelayOff, uint8_t(relay + 1)), why))
                    return false;
            }
        }
    }
    return switched(get(why), relays, "it reports", why);
}

std::optional<Relays> HidRelay::get(std::string &why)
{
    Report report;
    if (!m_hidraw.getFeature(m_fd, report)) {
        why = lostError(errno);
        return std::nullopt;
    }
    return Relays(stateFrom(report) & allRelays(m_channels));
}

void HidRelay::close()
{
    if (m_fd >= 0)
        m_hidraw.close(m_fd);
    m_fd = -1;
}

} // namespace tolvane::boards
