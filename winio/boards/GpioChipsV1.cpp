// GpioChips on libgpiod 1.x: the only file that calls it.

#include "GpioChips.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include <gpiod.h>

namespace tolvane::boards {

namespace {

constexpr const char *kConsumer = "tolvane";

std::string text(const char *value)
{
    return value ? value : "";
}

class ChipRequest final : public GpioRequest {
public:
    ChipRequest(gpiod_chip *chip, const gpiod_line_bulk &lines) : m_chip(chip), m_lines(lines) {}
    ~ChipRequest() override
    {
        gpiod_line_release_bulk(&m_lines);
        gpiod_chip_close(m_chip);
    }
    bool set(const std::vector<int> &values) override
    {
        std::vector<int> copy = values; // the call takes no const
        return gpiod_line_set_value_bulk(&m_lines, copy.data()) == 0;
    }
    bool get(std::vector<int> &values) override
    {
        values.assign(gpiod_line_bulk_num_lines(&m_lines), 0);
        return gpiod_line_get_value_bulk(&m_lines, values.data()) == 0;
    }

private:
    gpiod_chip *m_chip;
    gpiod_line_bulk m_lines;
};

GpioChipInfo describe(const std::filesystem::path &path)
{
    GpioChipInfo info{path.string(), path.filename().string(), {}, {}, 0};
    gpiod_chip *chip = gpiod_chip_open(path.c_str());
    if (!chip) {
        info.error = errno;
        return info;
    }
    info.label = text(gpiod_chip_label(chip));
    for (unsigned offset = 0; offset < gpiod_chip_num_lines(chip); ++offset) {
        gpiod_line *line = gpiod_chip_get_line(chip, offset);
        if (line)
            info.lines.push_back({offset, text(gpiod_line_name(line)), gpiod_line_is_used(line),
                                  text(gpiod_line_consumer(line))});
    }
    gpiod_chip_close(chip);
    return info;
}

} // namespace

std::vector<GpioChipInfo> SystemGpioChips::chips()
{
    std::vector<GpioChipInfo> found;
    std::error_code error;
    const std::filesystem::directory_iterator end;
    for (auto it = std::filesystem::directory_iterator("/dev", error); !error && it != end; it.increment(error)) {
        if (it->path().filename().string().starts_with("gpiochip"))
            found.push_back(describe(it->path()));
    }
    std::ranges::sort(found, [](const GpioChipInfo &a, const GpioChipInfo &b) {
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return found;
}

std::unique_ptr<GpioRequest> SystemGpioChips::request(const std::string &path, const std::vector<unsigned> &offsets,
                                                      bool activeLow, const std::vector<int> &initial)
{
    gpiod_chip *chip = gpiod_chip_open(path.c_str());
    if (!chip)
        return nullptr;
    std::vector<unsigned> wanted = offsets;
    gpiod_line_bulk lines;
    const gpiod_line_request_config config{kConsumer, GPIOD_LINE_REQUEST_DIRECTION_OUTPUT,
                                           activeLow ? GPIOD_LINE_REQUEST_FLAG_ACTIVE_LOW : 0};
    if (gpiod_chip_get_lines(chip, wanted.data(), unsigned(wanted.size()), &lines) != 0
        || gpiod_line_request_bulk(&lines, &config, initial.data()) != 0) {
        const int error = errno;
        gpiod_chip_close(chip);
        errno = error;
        return nullptr;
    }
    return std::make_unique<ChipRequest>(chip, lines);
}

} // namespace tolvane::boards
