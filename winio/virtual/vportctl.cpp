// tolvane-vport: shows and steers the virtual printer ports' state file, the one
// the virtual libWinIo.so of the same environment uses.

#include "StateFile.h"

#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

namespace {

using namespace tolvane::vport;

constexpr const char *kUsage = "tolvane-vport: usage: tolvane-vport show | fail read|write|both|none | reset\n";

// An empty result marks an unknown word, while "none" gives a real 0, so callers must test for a
// value and not for non-zero flags.
std::optional<uint32_t> failFlagsNamed(std::string_view name)
{
    if (name == "none")
        return 0;
    if (name == "read")
        return TOLVANE_VPORT_FAIL_READS;
    if (name == "write")
        return TOLVANE_VPORT_FAIL_WRITES;
    if (name == "both")
        return TOLVANE_VPORT_FAIL_READS | TOLVANE_VPORT_FAIL_WRITES;
    return std::nullopt;
}

const char *failFlagsText(uint32_t flags)
{
    static constexpr const char *kTexts[] = {"none", "read", "write", "read,write"};
    // Any process may store other bits in the flags, so the mask keeps the index within the four
    // texts: 1 is read, 2 is write, 3 is both.
    return kTexts[flags & 3u];
}

int show(const StateFile &file, const std::string &path)
{
    TolvaneVPortState state;
    // Not purely a read: snapshot may first store an even sequence where a writer died halfway.
    if (!file.snapshot(state)) {
        std::fprintf(stderr, "tolvane-vport: %s stays busy or no longer holds a state; try again\n", path.c_str());
        return 1;
    }
    std::printf("state file: %s\n", path.c_str());
    std::printf("port   data  status  control  strobe-pulses\n");
    for (const TolvaneVPortRegisters &port : state.ports)
        std::printf("0x%03X  0x%02X  0x%02X    0x%02X     %u\n", unsigned(port.base), unsigned(port.data),
                    unsigned(port.status), unsigned(port.control), unsigned(port.strobePulses));
    // Only register writes and resets move this time and the count; changing the fail flags leaves
    // both alone.
    const std::string last = state.lastWriteMicros ? formatMicros(state.lastWriteMicros) : "never";
    std::printf("writes: %llu, last: %s\n", static_cast<unsigned long long>(state.writeCount), last.c_str());
    std::printf("failing: %s\n", failFlagsText(state.failFlags));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool valid = (args.size() == 1 && (args[0] == "show" || args[0] == "reset"))
                       || (args.size() == 2 && args[0] == "fail" && failFlagsNamed(args[1]));
    if (!valid) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    const std::string path = statePath(&error);
    // A missing file is created here, so even show on a fresh path succeeds, printing idle ports
    // and "never".
    const auto file = path.empty() ? nullptr : StateFile::open(path, &error);
    if (!file) {
        std::fprintf(stderr, "tolvane-vport: %s\n", error.c_str());
        return 1;
    }
    if (args[0] == "show")
        return show(*file, path);
    // The flags are replaced, not added to: "fail read" after "fail write" leaves only reads
    // failing. That store takes no lock, whereas reset waits up to kLockWait for it. Reset ignores
    // the fail flags and keeps them, so it works while writes are told to fail.
    const bool done = args[0] == "fail" ? file->setFailFlags(*failFlagsNamed(args[1])) : file->reset(nowMicros());
    if (!done) {
        std::fprintf(stderr, "tolvane-vport: %s: not written: another writer holds the lock, or the file "
                     "no longer holds a state\n", path.c_str());
        return 1;
    }
    return 0;
}
