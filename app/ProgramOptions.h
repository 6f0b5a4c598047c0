#pragma once
// The program's command line: the rows of every feature's options, concatenated, and
// the answers given before anything else runs.

#include "engine/SunTimes.h"
#include "platform/CommandLine.h"

#include <cstdio>
#include <optional>
#include <vector>

// Every option of the program, in the order --help lists them.
std::span<const CommandLineOption> ProgramOptions();

// The program's version, from the build: "1.1".
QString ProgramVersion();

// Answers --help and --version on out and a wrong command line with one line on err.
// Returns the exit code when the program ends here (0 or 2), nothing when it runs.
std::optional<int> AnswerCommandLine(const CommandLine &commandLine, FILE *out, FILE *err);

// The box's place from --location LAT,LON; none when not given. False, with the
// reason, when the value is not a place.
bool LocationFrom(const CommandLine &commandLine, std::optional<GeoPoint> *location, QString *error);
