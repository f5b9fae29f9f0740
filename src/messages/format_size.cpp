#include "common/text.hpp"
#include "messages/messages.hpp"

namespace vadm {

std::string format_size(std::uint64_t bytes) {
    constexpr double kib = 1024.0;
    constexpr double mib = kib * 1024.0;
    constexpr double gib = mib * 1024.0;
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    const double value = static_cast<double>(bytes);
    // Not printf: the window sets the process locale, which may write a decimal comma.
    const auto with_unit = [](double scaled, const char* unit) {
        return fixed_decimals(scaled, 2) + " " + unit;
    };
    if (value < mib) {
        return with_unit(value / kib, "KB");
    }
    if (value < gib) {
        return with_unit(value / mib, "MB");
    }
    return with_unit(value / gib, "GB");
}

}  // namespace vadm
