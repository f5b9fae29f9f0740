/*
 * Checks that format_size prints bytes below 1024 as a whole number of B and larger sizes with two
 * decimals in KB, MB or GB, GB being the largest unit, so 5ull << 40 gives 5120.00 GB.
 */
#include <gtest/gtest.h>

#include "messages/messages.hpp"

namespace vadm {
namespace {

TEST(FormatSizeTest, UsesTheUnitOfEachRange) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.00 KB"},
        {1536, "1.50 KB"},
        {1048575, "1024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1024.00 MB"},
        {1073741824, "1.00 GB"},
        {5ull << 40, "5120.00 GB"},
        {UINT64_MAX, "17179869184.00 GB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(format_size(bytes), text) << bytes;
    }
}

}  // namespace
}  // namespace vadm
