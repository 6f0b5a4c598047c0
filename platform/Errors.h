#pragma once
// The errors the program raises. Each is caught at the boundary of the handler that
// raised it and shown in the application's default error box.

#include <stdexcept>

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
