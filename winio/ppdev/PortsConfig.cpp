// ports.conf, the base each port is reached at, and the listing of tolvane-ports.

#include "PortSet.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>

namespace tolvane::ppdev {

using winio::baseText;
using winio::portBasesText;

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// "0x" or "0X" and hexadecimal digits, nothing else.
std::optional<unsigned long> parseHex(std::string_view text)
{
    if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return std::nullopt;
    unsigned long value = 0;
    const char *first = text.data() + 2;
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, 16);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

std::string deviceName(int number)
{
    return "parport" + std::to_string(number);
}

} // namespace

std::string portsConfigPath()
{
    const char *path = std::getenv("TOLVANE_PORTS_CONF");
    return path && *path ? path : "/etc/tolvane/ports.conf";
}

PortsConfig parsePortsConfig(std::istream &lines, const std::string &fileName, const Reporter &report)
{
    PortsConfig config;
    std::map<uint16_t, int> baseLines;      // program base -> line that maps it
    std::map<std::string, int> portLines;   // "parport1", "0xD010" or a board -> line
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const auto problem = [&](const std::string &what) {
            report(fileName + ":" + std::to_string(number) + ": " + what + "; line ignored");
        };
        std::string_view text = line;
        text = trimmed(text.substr(0, text.find('#')));
        if (text.empty())
            continue;
        const auto equals = text.find('=');
        // Only a board's options hold another '='.
        if (equals == text.npos
            || (text.find('=', equals + 1) != text.npos && !boards::namesBoard(text.substr(equals + 1)))) {
            problem("expected a line such as \"0x378 = parport1\", \"0x378 = 0xD010\" or \"0x378 = hid\"");
            continue;
        }
        const std::string_view left = trimmed(text.substr(0, equals));
        const std::string_view right = trimmed(text.substr(equals + 1));

        const auto programBase = parseHex(left);
        if (!programBase || !winio::isPortBase(uint16_t(*programBase))) {
            problem("\"" + std::string(left) + "\" is not one of the bases " + portBasesText());
            continue;
        }
        PortMapping mapping{uint16_t(*programBase), parportNumber(right), std::nullopt, std::nullopt,
                            fileName + ":" + std::to_string(number)};
        if (boards::namesBoard(right)) {
            std::string why;
            mapping.board = boards::parseBoardChoice(right, why);
            if (!mapping.board) {
                problem(why);
                continue;
            }
        } else if (!mapping.number) {
            const auto base = parseHex(right);
            if (!base || *base == 0 || *base > 0xFFFD) {
                problem("\"" + std::string(right)
                        + "\" is neither a device such as parport1, a base such as 0xD010 nor a board such as hid");
                continue;
            }
            mapping.base = uint16_t(*base);
        }
        const std::string port = mapping.board ? boards::boardKey(*mapping.board)
                               : mapping.number ? deviceName(*mapping.number)
                                                : baseText(*mapping.base);
        if (const auto earlier = baseLines.find(mapping.programBase); earlier != baseLines.end()) {
            problem(baseText(mapping.programBase) + " is mapped on line " + std::to_string(earlier->second) + " already");
            continue;
        }
        if (const auto earlier = portLines.find(port); earlier != portLines.end()) {
            problem(port + " is mapped on line " + std::to_string(earlier->second) + " already");
            continue;
        }
        baseLines[mapping.programBase] = number;
        portLines[port] = number;
        config.mappings.push_back(mapping);
    }
    return config;
}

PortsConfig readPortsConfig(const Reporter &report)
{
    const std::string path = portsConfigPath();
    std::ifstream file(path);
    if (!file) {
        if (errno != ENOENT)
            report("cannot read " + path + ": " + std::strerror(errno));
        return {};
    }
    return parsePortsConfig(file, path, report);
}

std::vector<PlannedPort> planPorts(const std::vector<ParportInfo> &ports, const PortsConfig &config)
{
    std::vector<PlannedPort> planned;
    for (const ParportInfo &port : ports)
        planned.push_back({port, std::nullopt, {}});

    std::map<uint16_t, std::string> mappedBy; // program base -> the port or board given it
    for (const PortMapping &mapping : config.mappings) {
        if (mapping.board) {
            mappedBy[mapping.programBase] = boards::boardKey(*mapping.board);
            continue;
        }
        const auto named = std::ranges::find_if(planned, [&](const PlannedPort &p) {
            return mapping.number ? p.port.number == *mapping.number : p.port.base == *mapping.base;
        });
        if (named == planned.end() || named->seenBase)
            continue; // no such port here, or an earlier line gave it a base
        named->seenBase = mapping.programBase;
        mappedBy[mapping.programBase] = deviceName(named->port.number);
    }
    for (PlannedPort &p : planned) {
        if (p.seenBase)
            continue;
        const uint16_t base = p.port.base;
        if (!winio::isPortBase(base))
            p.why = baseText(base) + " is not one of the bases " + portBasesText() + "; map it in ports.conf";
        else if (const auto taken = mappedBy.find(base); taken != mappedBy.end())
            p.why = baseText(base) + " is given to " + taken->second + " in ports.conf";
        else
            p.seenBase = base;
    }
    return planned;
}

std::size_t listPorts(std::ostream &out, DeviceIo &io, const PortsConfig &config, const std::string &procRoot,
                      const std::string &devicePrefix)
{
    const auto planned = planPorts(discoverParports(procRoot), config);
    if (planned.empty())
        return 0;
    char line[128];
    std::snprintf(line, sizeof line, "%-10s %-8s %-8s %s\n", "device", "base", "seen at", "state");
    out << line;
    for (const PlannedPort &p : planned) {
        std::string state = "not reachable: " + p.why;
        if (p.seenBase) {
            const std::string path = devicePrefix + std::to_string(p.port.number);
            const int fd = io.open(path);
            if (fd < 0) {
                state = "cannot open " + path + ": " + std::strerror(errno);
            } else {
                // The lock is the one a running Tolvane holds; taking it is all this
                // does to the port, and closing gives it back.
                const std::string holder = portHolder(procRoot, p.port.number);
                if (!io.lockExclusive(fd))
                    state = "in use by Tolvane";
                else if (!holder.empty())
                    state = "busy: held by " + holder;
                else
                    state = "free: can be claimed now";
                io.close(fd);
            }
        }
        std::snprintf(line, sizeof line, "%-10s %-8s %-8s ", deviceName(p.port.number).c_str(),
                      baseText(p.port.base).c_str(), p.seenBase ? baseText(*p.seenBase).c_str() : "-");
        out << line << state << '\n';
    }
    return planned.size();
}

} // namespace tolvane::ppdev

namespace tolvane::ppdev {

namespace {

std::string relaysState(const boards::FoundBoard &board)
{
    if (!board.error.empty())
        return board.error;
    if (!board.relays)
        return "relays not confirmed (the board does not say)";
    return "relays on: " + boards::relaysText(*board.relays);
}

const PortMapping *lineNaming(const boards::FoundBoard &board, const std::vector<boards::FoundBoard> &found,
                              const PortsConfig &config)
{
    for (const PortMapping &mapping : config.mappings) {
        if (mapping.board && boards::names(*mapping.board, board, found))
            return &mapping;
    }
    return nullptr;
}

// The state listed for a board line whose board or chip is not there.
std::string notFound(const PortMapping &mapping)
{
    return "not found: " + mapping.origin + " names " + boards::boardKey(*mapping.board);
}

} // namespace

std::size_t listBoards(std::ostream &out, const std::vector<boards::FoundBoard> &found, const PortsConfig &config)
{
    struct Row {
        std::string kind, identity, channels, seenAt, path, state;
    };
    std::vector<Row> rows;
    for (const boards::FoundBoard &board : found) {
        const PortMapping *mapping = lineNaming(board, found, config);
        // A serial board cannot tell its size: its line does.
        std::optional<int> channels = board.channels;
        if (!channels && mapping)
            channels = mapping->board->channels;
        rows.push_back({std::string(boards::kindWord(board.kind)), board.identity.empty() ? "-" : board.identity,
                        channels ? std::to_string(*channels) : "-", mapping ? baseText(mapping->programBase) : "-",
                        board.path, relaysState(board)});
    }
    for (const PortMapping &mapping : config.mappings) {
        const boards::BoardChoice *choice = mapping.board ? &*mapping.board : nullptr;
        if (!choice || choice->kind == boards::BoardKind::Gpio
            || std::ranges::any_of(found, [&](const boards::FoundBoard &board) { return boards::names(*choice, board, found); }))
            continue;
        // Any tty serves as a serial board, not only the CH340s the listing finds.
        std::error_code error;
        if (choice->kind == boards::BoardKind::Serial && std::filesystem::exists(choice->path, error))
            rows.push_back({"serial", "-", std::to_string(choice->channels.value_or(0)), baseText(mapping.programBase),
                            choice->path, "relays not confirmed (a tty that is not a CH340: used as named)"});
        else
            rows.push_back({std::string(boards::kindWord(choice->kind)), "-", "-", baseText(mapping.programBase), "-",
                            notFound(mapping)});
    }
    if (rows.empty())
        return 0;
    std::size_t pathWidth = 4;
    for (const Row &row : rows)
        pathWidth = std::max(pathWidth, row.path.size());
    const auto print = [&](const Row &row) {
        char head[64];
        std::snprintf(head, sizeof head, "%-7s %-10s %-8s %-8s ", row.kind.c_str(), row.identity.c_str(),
                      row.channels.c_str(), row.seenAt.c_str());
        out << head << row.path << std::string(pathWidth - row.path.size() + 1, ' ') << row.state << '\n';
    };
    print({"board", "ID/serial", "channels", "seen at", "path", "state"});
    for (const Row &row : rows)
        print(row);
    return rows.size();
}

std::size_t listGpioChips(std::ostream &out, const std::vector<boards::GpioChipInfo> &chips,
                          const PortsConfig &config)
{
    const auto namesChip = [](const PortMapping &mapping, const boards::GpioChipInfo &chip) {
        return mapping.board && mapping.board->kind == boards::BoardKind::Gpio
            && boards::namesChip(chip, mapping.board->chip);
    };
    // A gpio line whose chip is not there (a USB chip unplugged, a label mistyped) is
    // listed too, or nothing would show why its base fails.
    std::vector<const PortMapping *> missing;
    for (const PortMapping &mapping : config.mappings) {
        if (mapping.board && mapping.board->kind == boards::BoardKind::Gpio
            && std::ranges::none_of(chips, [&](const boards::GpioChipInfo &chip) { return namesChip(mapping, chip); }))
            missing.push_back(&mapping);
    }
    if (chips.empty() && missing.empty())
        return 0;
    const auto print = [&](const std::string &name, const std::string &label, const std::string &lines,
                           const std::string &seenAt, const std::string &state) {
        char head[96];
        std::snprintf(head, sizeof head, "%-11s %-20s %-6s %-8s ", name.c_str(), label.c_str(), lines.c_str(),
                      seenAt.c_str());
        out << head << state << '\n';
    };
    print("GPIO chip", "label", "lines", "seen at", "lines in use");
    for (const boards::GpioChipInfo &chip : chips) {
        std::string seenAt = "-";
        for (const PortMapping &mapping : config.mappings) {
            if (namesChip(mapping, chip))
                seenAt = baseText(mapping.programBase);
        }
        std::string used;
        for (const boards::GpioLineInfo &line : chip.lines) {
            if (!line.used)
                continue;
            used += used.empty() ? "" : ", ";
            used += (line.name.empty() ? std::to_string(line.offset) : line.name + "/" + std::to_string(line.offset))
                  + " by " + (line.consumer.empty() ? "the kernel" : line.consumer);
        }
        if (chip.error)
            used = "cannot open " + chip.path + ": " + std::strerror(chip.error);
        print(chip.name, chip.label.empty() ? "-" : chip.label, std::to_string(chip.lines.size()), seenAt,
              used.empty() ? "none: every line is free" : used);
    }
    for (const PortMapping *mapping : missing)
        print("-", "-", "-", baseText(mapping->programBase), notFound(*mapping));
    return chips.size() + missing.size();
}

void suggestGpioExamples(std::ostream &out, const std::vector<boards::GpioChipInfo> &chips)
{
    // Wirings seen on 8-relay boards for a 40-pin header; a board's own manual says
    // which it uses. Relay boards of this kind switch on when their input is low.
    static const char *const kWirings[][2] = {
        {"an 8-relay HAT on GPIO 5, 6, 13, 16, 19, 20, 21, 26", "GPIO5,GPIO6,GPIO13,GPIO16,GPIO19,GPIO20,GPIO21,GPIO26"},
        {"an 8-relay module wired to GPIO 4, 17, 27, 22, 18, 23, 24, 25",
         "GPIO4,GPIO17,GPIO27,GPIO22,GPIO18,GPIO23,GPIO24,GPIO25"},
    };
    const auto header = std::ranges::find_if(chips, [](const boards::GpioChipInfo &chip) {
        return std::ranges::any_of(chip.lines, [](const boards::GpioLineInfo &line) { return line.name == "GPIO5"; });
    });
    const std::string chip = header != chips.end() ? header->label : "pinctrl-bcm2711";
    out << "# GPIO relay boards, examples to adapt: the board's manual gives its pins\n";
    for (const auto &[board, lines] : kWirings)
        out << "# " << board << ", active low\n# 0x378 = gpio chip=" << chip << " lines=" << lines << " active-low\n";
}

std::size_t suggestLines(std::ostream &out, const std::vector<boards::FoundBoard> &found, const PortsConfig &config,
                         const std::vector<ParportInfo> &ports)
{
    std::vector<uint16_t> taken;
    for (const PortMapping &mapping : config.mappings)
        taken.push_back(mapping.programBase);
    for (const PlannedPort &planned : planPorts(ports, config)) {
        if (planned.seenBase)
            taken.push_back(*planned.seenBase);
    }
    std::size_t suggested = 0;
    for (const boards::FoundBoard &board : found) {
        if (lineNaming(board, found, config))
            continue;
        const auto base = std::ranges::find_if(winio::kPortBases, [&](uint16_t b) {
            return std::ranges::find(taken, b) == taken.end();
        });
        const boards::BoardChoice choice = boards::choiceFor(board, found);
        out << "# " << boards::kindWord(board.kind) << " board at " << board.path;
        if (board.kind == boards::BoardKind::Serial)
            out << "; set channels= to the board's number of relays";
        if (base == winio::kPortBases.end()) {
            out << "; every base is taken: replace a line with this one\n# 0x378 = " << boards::choiceText(choice) << '\n';
        } else {
            out << '\n' << baseText(*base) << " = " << boards::choiceText(choice) << '\n';
            taken.push_back(*base);
        }
        ++suggested;
    }
    return suggested;
}

} // namespace tolvane::ppdev
