#include "StandardError.h"

#include <cerrno> // program_invocation_short_name, with _GNU_SOURCE
#include <cstdio>

namespace tolvane::winio {

void reportToStandardError(std::string_view tag, std::string_view message)
{
    std::fprintf(stderr, "%s: %.*s: %.*s\n", program_invocation_short_name, int(tag.size()), tag.data(),
                 int(message.size()), message.data());
}

} // namespace tolvane::winio
