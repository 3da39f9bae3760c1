// Diagnostic lines: every line the program writes to standard error goes through print_stderr.
#pragma once

#include <functional>
#include <string_view>

namespace velto {

// Writes `line` followed by a line break to standard error as one write.
void print_stderr(std::string_view line);

// Tests capture diagnostic lines; while a sink is set, lines go to it instead of standard error.
using LogSink = std::function<void(std::string_view line)>;
void set_log_sink(LogSink sink);

}  // namespace velto
