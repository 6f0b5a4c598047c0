#pragma once
// How a libWinIo.so speaks on standard error. Its lines are printed inside whatever
// program bound it, so each starts with that program's name and then the library's
// tag: "tolvane: virtual libWinIo.so: /tmp/x.state: writable by group or others".

#include <functional>
#include <string>
#include <string_view>

namespace tolvane::winio {

// Writes "<program>: <tag>: <message>" and a newline in one call, so that another
// thread's output cannot split the line.
void reportToStandardError(std::string_view tag, std::string_view message);

// Where a library part sends its messages: standard error, unless a test listens.
using Reporter = std::function<void(const std::string &message)>;

} // namespace tolvane::winio
