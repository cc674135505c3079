#pragma once
// The self-test run's side of the program: the exit code a report asks for, and the child
// process that the agent run feeds with JSON lines.

#include <expected>
#include <string>
#include <vector>

#include "ov_app/decode.hpp"

namespace ov_app {

// 0 for an object whose "ok" is the value true, 1 for anything else.
int report_code(const decode::Json& report);

// Starts `command` (looked up on PATH, never through a shell) with `args`, writes each request
// as one compact JSON line to its input while reading its output, closes its input, waits for it
// and answers the output's lines that are JSON values, in order. Its standard error is ours.
std::expected<std::vector<decode::Json>, std::string> run_child(const std::string& command,
                                                                const std::vector<std::string>& args,
                                                                const std::vector<decode::Json>& requests);

// Splits output at line feeds (a carriage return before one goes with it) and keeps the lines
// that parse as JSON.
std::vector<decode::Json> json_lines(std::string_view output);

}  // namespace ov_app
