#include "common/clock.hpp"

#include <chrono>

namespace vadm {

std::uint64_t unix_millis() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before the epoch gives 0 rather than a huge wrapped stamp.
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

std::string download_id(std::uint64_t stamp) {
    return "dl-" + std::to_string(stamp);
}

std::string new_prompt_id() {
    return "prompt-" + std::to_string(unix_millis());
}

}  // namespace vadm
