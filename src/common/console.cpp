#include "common/console.hpp"

#include <cstdio>
#include <string>

namespace vadm {

void console_line(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    // One stdio call per line: the stream's own lock keeps the line in one piece.
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

}  // namespace vadm
