#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "downloader/segment_worker.hpp"
#include "downloader/segmented_transfer.hpp"

namespace vadm {
namespace {

constexpr std::uint64_t kMiB = 1'048'576;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(EffectiveConnectionsTest, SizeCapsRequestedCountAndMaximum) {
    struct Case {
        std::uint64_t size;
        std::uint64_t requested;
        std::uint64_t max;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {4 * kMiB, 8, 32, 1},       // below 5 MiB: one connection
        {5'242'879, 8, 32, 1},      // the last size with one
        {5'242'880, 8, 32, 4},      // 5 MiB: four
        {52'428'799, 8, 32, 4},     // just below 50 MiB
        {52'428'800, 8, 32, 8},     // 50 MiB: eight
        {100 * kMiB, 8, 32, 8},     //
        {100 * kMiB, 3, 32, 3},     // fewer requested than the cap
        {524'287'999, 16, 32, 8},   // just below 500 MiB
        {524'288'000, 16, 32, 16},  // 500 MiB and more: as requested
        {2048 * kMiB, 16, 12, 12},  // the maximum caps the request
        {2048 * kMiB, 0, 12, 1},    // never 0
        {2048 * kMiB, 16, 0, 1},    //
        {0, 8, 32, 1},              //
        {kMax, kMax, kMax, kMax},   //
    };
    for (const auto& c : cases) {
        EXPECT_EQ(effective_connections(c.size, c.requested, c.max), c.expected)
            << "size " << c.size << ", requested " << c.requested << ", max " << c.max;
    }
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> bounds(
    const std::vector<ResumeSegment>& plan) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& segment : plan) {
        out.emplace_back(segment.start, segment.end);
    }
    return out;
}

TEST(SegmentPlanTest, SegmentsOfTheChunkSizeCoverTheFile) {
    struct Case {
        std::uint64_t size;
        std::uint64_t chunk;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;
    };
    const Case cases[] = {
        {3 * kMiB, 4 * kMiB, {{0, 3 * kMiB - 1}}},
        {10 * kMiB,
         4 * kMiB,
         {{0, 4 * kMiB - 1}, {4 * kMiB, 8 * kMiB - 1}, {8 * kMiB, 10 * kMiB - 1}}},
        {8 * kMiB, 4 * kMiB, {{0, 4 * kMiB - 1}, {4 * kMiB, 8 * kMiB - 1}}},
        // Chunks below 1 MiB are raised to 1 MiB.
        {2 * kMiB + 1, 1000, {{0, kMiB - 1}, {kMiB, 2 * kMiB - 1}, {2 * kMiB, 2 * kMiB}}},
        {1, 4 * kMiB, {{0, 0}}},
        // A chunk larger than any file: one segment, without overflow.
        {kMax, kMax, {{0, kMax - 1}}},
        {5 * kMiB, kMax, {{0, 5 * kMiB - 1}}},
    };
    for (const auto& c : cases) {
        auto plan = plan_segments(c.size, c.chunk);
        ASSERT_TRUE(plan.ok()) << c.size;
        EXPECT_EQ(bounds(plan.value()), c.expected) << "size " << c.size << ", chunk " << c.chunk;
        for (std::size_t i = 0; i < plan->size(); ++i) {
            EXPECT_EQ(plan.value()[i].id, i);
            EXPECT_EQ(plan.value()[i].downloaded, 0u);
            EXPECT_FALSE(plan.value()[i].complete);
        }
    }
}

TEST(SegmentPlanTest, HugeFilesGetLongerSegmentsInsteadOfMoreThanTheBound) {
    constexpr std::uint64_t kGiB = 1024 * kMiB;
    constexpr std::uint64_t kTiB = 1024 * kGiB;
    struct Case {
        std::uint64_t size;
        std::uint64_t chunk;
        std::uint64_t length;  // of every segment but the last
        std::uint64_t count;
    };
    const Case cases[] = {
        {4 * kGiB, 4 * kMiB, 4 * kMiB, 1024},  // a plain 4 GiB download keeps its plan
        {4 * kGiB, kMiB, kMiB, 4096},          // the smallest chunk up to the bound
        {16 * kGiB, 4 * kMiB, 4 * kMiB, 4096},
        // One byte more: the length grows, in whole MiB.
        {16 * kGiB + 1, 4 * kMiB, 5 * kMiB, 3277},
        {10 * kTiB, 4 * kMiB, 2560 * kMiB, 4096},
        {kMax, 4 * kMiB, std::uint64_t{1} << 52, 4096},
        {kMax, kMiB, std::uint64_t{1} << 52, 4096},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", chunk " + std::to_string(c.chunk));
        auto plan = plan_segments(c.size, c.chunk);
        ASSERT_TRUE(plan.ok());
        ASSERT_EQ(plan->size(), c.count);
        EXPECT_LE(plan->size(), kMaxPlanSegments);
        std::uint64_t next = 0;
        for (std::size_t i = 0; i < plan->size(); ++i) {
            const ResumeSegment& segment = plan.value()[i];
            ASSERT_EQ(segment.id, i);
            ASSERT_EQ(segment.start, next);
            if (i + 1 < plan->size()) {
                ASSERT_EQ(segment_length(segment), c.length);
            } else {
                ASSERT_LE(segment_length(segment), c.length);
            }
            next = segment.end + 1;
        }
        EXPECT_EQ(plan->back().end, c.size - 1);
    }
}

TEST(SegmentPlanTest, AnEmptyFileHasNoPlan) {
    auto plan = plan_segments(0, 4 * kMiB);
    ASSERT_FALSE(plan.ok());
    EXPECT_EQ(plan.error().message(), "Failed to create download chunks");
}

TEST(ContentRangeTest, FirstAndLastByteOfTheReplyRange) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> first;  // nothing: the value is not understood
        std::optional<std::uint64_t> last;   // nothing: no last byte can be told
    };
    const Case cases[] = {
        {"bytes 0-99/1000", 0, 99},
        {"bytes 1048576-2097151/10485760", 1048576, 2097151},
        {"bytes 5-9/*", 5, 9},
        {"Bytes 7-8/9", 7, 8},
        {"  bytes   12-20/100 ", 12, 20},
        {"bytes 7-7/9", 7, 7},
        // A last byte before the first, missing, without the total, or beyond 64 bits.
        {"bytes 9-5/10", 9, std::nullopt},
        {"bytes 5-/10", 5, std::nullopt},
        {"bytes 5-9", 5, std::nullopt},
        {"bytes 5-99999999999999999999/10", 5, std::nullopt},
        {"bytes */1000", std::nullopt, std::nullopt},
        {"bytes -5/10", std::nullopt, std::nullopt},
        {"bytes 5/10", std::nullopt, std::nullopt},
        {"bytes5-9/10", std::nullopt, std::nullopt},
        {"items 0-9/10", std::nullopt, std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto bytes = content_range_bytes(c.value);
        EXPECT_EQ(bytes.has_value(), c.first.has_value());
        if (bytes && c.first) {
            EXPECT_EQ(bytes->first, *c.first);
            EXPECT_EQ(bytes->last, c.last);
        }
    }
}

// How the unfinished segments are handed out in runs: in plan order, each run a stretch of
// segments that follow each other in the plan, only its first one holding recorded bytes; the
// first run of each connection an even share, later ones shorter, none beyond 64 MiB.
TEST(SegmentRunTest, RunsAreStretchesOfPendingSegmentsInPlanOrder) {
    struct Case {
        std::string name;
        std::vector<std::uint64_t> downloaded;  // per segment of 1 MiB; kMiB: complete
        std::uint64_t connections;
        std::vector<std::string> runs;  // "first id-last id" of each run, in order
    };
    std::vector<std::uint64_t> resumed(10, 0);
    resumed[3] = kMiB;
    resumed[6] = 500;
    const Case cases[] = {
        {"fresh",
         std::vector<std::uint64_t>(17, 0),
         8,
         {"0-2", "3-4", "5-6", "7-8", "9-10", "11-12", "13-14", "15-16"}},
        {"one connection", std::vector<std::uint64_t>(5, 0), 1, {"0-4"}},
        {"more connections than segments",
         std::vector<std::uint64_t>(3, 0),
         8,
         {"0-0", "1-1", "2-2"}},
        // A complete segment ends a run; a partly fetched one starts the next. Runs after the
        // first of each connection share what is left among all of them.
        {"resumed", resumed, 2, {"0-2", "4-5", "6-7", "8-8", "9-9"}},
        {"all partly fetched", {1, 2, 3}, 1, {"0-0", "1-1", "2-2"}},
        // Even shares of 100 would be longer than 64 MiB.
        {"long",
         std::vector<std::uint64_t>(200, 0),
         2,
         {"0-63", "64-127", "128-163", "164-181", "182-190", "191-195", "196-197", "198-198",
          "199-199"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ResumeSegment> segments;
        std::vector<std::size_t> pending;
        for (std::uint64_t i = 0; i < c.downloaded.size(); ++i) {
            segments.push_back(
                {i, i * kMiB, i * kMiB + kMiB - 1, c.downloaded[i], c.downloaded[i] == kMiB});
            if (c.downloaded[i] < kMiB) {
                pending.push_back(i);
            }
        }
        std::vector<std::string> runs;
        for (std::size_t next = 0; next < pending.size();) {
            const std::size_t length =
                run_length(segments, pending, next, c.connections, runs.size());
            ASSERT_GE(length, 1u);
            ASSERT_LE(next + length, pending.size());
            runs.push_back(std::to_string(segments[pending[next]].id) + "-" +
                           std::to_string(segments[pending[next + length - 1]].id));
            next += length;
        }
        EXPECT_EQ(run_length(segments, pending, pending.size(), c.connections, runs.size()), 0u);
        EXPECT_EQ(runs, c.runs);
    }
}

}  // namespace
}  // namespace vadm
