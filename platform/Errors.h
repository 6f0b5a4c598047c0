#pragma once
// The errors the program raises. Each is caught at the boundary of the handler that
// raised it and shown in the application's default error box.

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

// A text that does not convert to an integer or a time of day.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port access that the operating system refused or the port library reported.
class EPortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port address as the port errors name it: "0x378".
inline std::string PortAddressText(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%X", port);
    return text;
}
