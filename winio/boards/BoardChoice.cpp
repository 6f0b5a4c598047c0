#include "BoardChoice.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace tolvane::boards {

namespace {

struct KindInfo {
    BoardKind kind;
    std::string_view word;
};
constexpr std::array<KindInfo, 4> kKinds = {{
    {BoardKind::Hid, "hid"},
    {BoardKind::Serial, "serial"},
    {BoardKind::Ftdi, "ftdi"},
    {BoardKind::Gpio, "gpio"},
}};

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> found;
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (true) {
        const auto start = std::find_if_not(text.begin(), text.end(), blank);
        if (start == text.end())
            return found;
        const auto end = std::find_if(start, text.end(), blank);
        found.emplace_back(&*start, std::size_t(end - start));
        text.remove_prefix(std::size_t(end - text.begin()));
    }
}

std::optional<int> number(std::string_view text, int low, int high)
{
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

bool printable(std::string_view text)
{
    return std::ranges::all_of(text, [](unsigned char c) { return c > ' ' && c < 0x7F; });
}

// "5,6,GPIO13": 1 to 8 offsets or line names, none empty.
std::vector<std::string> lineList(std::string_view text)
{
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const auto comma = std::min(text.find(',', start), text.size());
        lines.emplace_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    const bool valid = lines.size() <= 8 && std::ranges::none_of(lines, &std::string::empty);
    return valid ? lines : std::vector<std::string>();
}

// One "key=value" or flag of a line; false with 'why' when the kind has no such
// option or the value is not one.
bool applyOption(BoardChoice &choice, std::string_view option, std::string &why)
{
    const auto equals = option.find('=');
    const std::string_view key = option.substr(0, equals);
    const std::string_view value = equals == option.npos ? std::string_view() : option.substr(equals + 1);
    const bool flag = equals == option.npos;
    const BoardKind kind = choice.kind;
    if (flag && key == "reverse") {
        choice.reverse = true;
    } else if (!flag && key == "channels" && kind != BoardKind::Gpio) {
        choice.channels = number(value, 1, 8);
        if (!choice.channels)
            why = "channels must be 1 to 8";
    } else if (!flag && key == "id" && kind == BoardKind::Hid) {
        choice.id = value;
        if (value.empty() || value.size() > 5 || !printable(value))
            why = "an ID is 1 to 5 letters or digits, as tolvane-ports lists it";
    } else if (!flag && key == "path" && kind == BoardKind::Hid) {
        choice.path = value;
        if (!value.starts_with('/'))
            why = "path must be a full path such as /dev/hidraw3";
    } else if (!flag && key == "serial" && kind == BoardKind::Ftdi) {
        choice.serial = value;
        if (value.empty() || !printable(value))
            why = "serial must be the chip's serial number, as tolvane-ports lists it";
    } else if (!flag && key == "gap-ms" && kind == BoardKind::Serial) {
        const auto gap = number(value, 0, 1000);
        choice.gap = std::chrono::milliseconds(gap.value_or(0));
        if (!gap)
            why = "gap-ms must be 0 to 1000";
    } else if (!flag && key == "chip" && kind == BoardKind::Gpio) {
        choice.chip = value;
        if (value.empty() || !printable(value))
            why = "chip must be the chip's label, such as pinctrl-bcm2711, or its device, such as /dev/gpiochip0";
    } else if (!flag && key == "lines" && kind == BoardKind::Gpio) {
        choice.lines = lineList(value);
        if (choice.lines.empty() || !printable(value))
            why = "lines must be 1 to 8 line offsets or names, separated by commas, such as lines=5,6,GPIO13";
    } else if (flag && key == "active-low" && kind == BoardKind::Gpio) {
        choice.activeLow = true;
    } else if (!flag && key == "on-exit" && kind == BoardKind::Gpio) {
        choice.offAtExit = value == "off";
        if (value != "off" && value != "keep")
            why = "on-exit must be keep or off";
    } else if (flag && kind == BoardKind::Serial && choice.path.empty()) {
        choice.path = key;
        if (!key.starts_with('/'))
            why = "a serial board's device must be a full path such as /dev/ttyUSB0";
    } else {
        why = "\"" + std::string(option) + "\" is not an option of a " + std::string(kindWord(kind)) + " board";
    }
    return why.empty();
}

} // namespace

std::string_view kindWord(BoardKind kind)
{
    return std::ranges::find(kKinds, kind, &KindInfo::kind)->word;
}

bool namesBoard(std::string_view text)
{
    const auto all = words(text);
    return !all.empty() && std::ranges::find(kKinds, all.front(), &KindInfo::word) != kKinds.end();
}

std::optional<BoardChoice> parseBoardChoice(std::string_view text, std::string &why)
{
    const auto all = words(text);
    const auto kind = all.empty() ? kKinds.end() : std::ranges::find(kKinds, all.front(), &KindInfo::word);
    if (kind == kKinds.end()) {
        why = "expected a board: hid, serial, ftdi or gpio";
        return std::nullopt;
    }
    BoardChoice choice;
    choice.kind = kind->kind;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (!applyOption(choice, all[i], why))
            return std::nullopt;
    }
    if (choice.kind == BoardKind::Hid && !choice.id.empty() && !choice.path.empty())
        why = "a HID board is chosen by its id or by its path, not both";
    else if (choice.kind == BoardKind::Serial && choice.path.empty())
        why = "a serial board needs its device, such as serial /dev/ttyUSB0 channels=8";
    else if (choice.kind == BoardKind::Serial && !choice.channels)
        why = "a serial board cannot tell its size: give channels=N";
    else if (choice.kind == BoardKind::Gpio && (choice.chip.empty() || choice.lines.empty()))
        why = "GPIO lines need their chip and lines, such as gpio chip=gpiochip0 lines=5,6,13,16,19,20,21,26";
    if (!why.empty())
        return std::nullopt;
    return choice;
}

std::string boardKey(const BoardChoice &choice)
{
    std::string key(kindWord(choice.kind));
    if (!choice.id.empty())
        key += " id=" + choice.id;
    if (!choice.path.empty())
        key += choice.kind == BoardKind::Hid ? " path=" + choice.path : " " + choice.path;
    if (!choice.serial.empty())
        key += " serial=" + choice.serial;
    if (choice.kind == BoardKind::Gpio) {
        key += " chip=" + choice.chip + " lines=";
        for (std::size_t i = 0; i < choice.lines.size(); ++i)
            key += (i ? "," : "") + choice.lines[i];
    }
    return key;
}

std::string choiceText(const BoardChoice &choice)
{
    std::string text = boardKey(choice);
    if (choice.channels)
        text += " channels=" + std::to_string(*choice.channels);
    if (choice.kind == BoardKind::Serial && choice.gap != BoardChoice().gap)
        text += " gap-ms=" + std::to_string(choice.gap.count());
    if (choice.activeLow)
        text += " active-low";
    if (choice.offAtExit)
        text += " on-exit=off";
    if (choice.reverse)
        text += " reverse";
    return text;
}

} // namespace tolvane::boards
