#pragma once

#include <string_view>

namespace vadm {

// Writes one diagnostic line of the engine to standard output, whole, and flushes it, so that
// lines from concurrent tasks never interleave and nothing waits in a buffer.
void console_line(std::string_view line);

}  // namespace vadm
