#pragma once

#include <string>

#include "cli/command_line.h"

// Runs `apply` or `read`: the tool without its window, on the real ports or a
// demo's virtual logger. Returns the exit status.
int RunCommandWithoutWindow(const CommandLine& line);

struct ToolState;

// `read --json`: the form's parameters as a JSON document, each value as the
// window shows it.
std::string DescribeLoggerJson(ToolState& state);
