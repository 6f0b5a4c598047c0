#include "RelayBoard.h"

#include <filesystem>

namespace tolvane::boards {

namespace {

std::string canonical(const std::string &path)
{
    std::error_code error;
    const auto resolved = std::filesystem::weakly_canonical(path, error);
    return error ? path : resolved.string();
}

} // namespace

std::string notAnswering(const std::string &cause)
{
    return "does not answer: " + cause + " (unplugged?)";
}

std::string udevAdvice()
{
    return "the udev rules of the tolvane package give the logged-in user and group plugdev access to relay "
           "boards (install them, then plug the board in again)";
}

bool switched(std::optional<Relays> now, Relays wanted, const char *shows, std::string &why)
{
    if (now && *now != wanted)
        why = std::string("did not switch: ") + shows + " relays " + relaysText(*now) + ", not " + relaysText(wanted);
    return now == wanted;
}

bool samePath(const std::string &a, const std::string &b)
{
    return canonical(a) == canonical(b);
}

} // namespace tolvane::boards
