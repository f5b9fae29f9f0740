// What a download record looks like in a row and in the details strip: fraction, percent,
// speed, file name.
#include "main/download_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vadm {
namespace {

// The largest 64-bit count, used to push progress_fraction and speed_count to their edges.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One pair of byte counts, with the float fraction and the percent text they must produce.
struct FractionCase {
    std::uint64_t downloaded;
    std::uint64_t total;
    float fraction;
    const char* percent;
};

TEST(ProgressFraction, IsZeroWithoutSizeCappedAtOneAndComputedInSinglePrecision) {
    // In the last case kMax converts to float as 2^64, so 1 of kMax yields exactly 1/2^64, which
    // prints as 0.0%; kMax of 1 is capped at 1.
    const std::vector<FractionCase> cases = {
        {0, 0, 0.0F, "0.0%"},
        {12345, 0, 0.0F, "0.0%"},  // size unknown yet
        {0, 100, 0.0F, "0.0%"},
        {425, 1000, 0.425F, "42.5%"},
        {1, 3, 1.0F / 3.0F, "33.3%"},
        {2, 3, 2.0F / 3.0F, "66.7%"},
        {999, 1000, 0.999F, "99.9%"},
        {100, 100, 1.0F, "100.0%"},
        {150, 100, 1.0F, "100.0%"},  // more than announced
        {kMax, 1, 1.0F, "100.0%"},
        // Both counts round to the same float: 2^24 + 1 is not representable.
        {16777217, 16777216, 1.0F, "100.0%"},
        {1, kMax, 1.0F / 18446744073709551616.0F, "0.0%"},
    };
    for (const FractionCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.downloaded) + " of " + std::to_string(c.total));
        const float fraction = progress_fraction(c.downloaded, c.total);
        // Floats are compared exactly, so the cases pin the single-precision arithmetic and not
        // just a nearby value.
        EXPECT_EQ(fraction, c.fraction);
        EXPECT_EQ(percent_text(fraction), c.percent);
    }
}

TEST(PercentText, RoundsTheSinglePrecisionProductToOneDecimal) {
    // 1/80 as a float is a little above 0.0125, but its float product with 100 is exactly
    // 1.25, a tie that rounds to even; in double precision it would read 1.3%.
    EXPECT_EQ(percent_text(progress_fraction(1, 80)), "1.2%");
    // 3/400 is a little below 0.0075; the float product is exactly 0.75 (double: 0.7%).
    EXPECT_EQ(percent_text(progress_fraction(3, 400)), "0.8%");
    EXPECT_EQ(percent_text(0.0015F), "0.2%");  // the product is just above 0.15
    EXPECT_EQ(percent_text(0.5F), "50.0%");
    EXPECT_EQ(percent_text(0.0F), "0.0%");
}

TEST(SpeedCount, DropsTheFractionAndSaturates) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are truncated toward zero, negatives and NaN of either sign give 0, and anything
    // at or above 2^64, including infinity, saturates to kMax.
    const std::vector<std::pair<double, std::uint64_t>> cases = {
        {0.0, 0},
        {-0.0, 0},
        {1.9, 1},
        {1536.75, 1536},
        {-1.0, 0},
        {-inf, 0},
        {nan, 0},
        {-nan, 0},
        {18446744073709549568.0, 18446744073709549568ULL},  // largest double below 2^64
        {18446744073709551616.0, kMax},
        {1e30, kMax},
        {inf, kMax},
    };
    for (const auto& [speed, count] : cases) {
        EXPECT_EQ(speed_count(speed), count) << speed;
    }
}

TEST(OutputFileName, IsTheLastComponentOrElseTheWholePath) {
    // Trailing separators and a final "." are dropped before the last component is taken; a path
    // whose remaining last part is empty, ".", "..", or ends in ".." comes back whole.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/home/u/Downloads/VaDM/file.zip", "file.zip"},
        {"file.zip", "file.zip"},
        {"dir/sub/", "sub"},  // a trailing separator is ignored
        {"dir/sub//", "sub"},
        {"a//b", "b"},
        {"a/b/.", "b"},
        {"./c", "c"},
        {"archive.tar.gz", "archive.tar.gz"},
        {" spaced name ", " spaced name "},
        {"", ""},
        {"/", "/"},
        {"//", "//"},
        {".", "."},
        {"./", "./"},
        {"..", ".."},
        {"a/..", "a/.."},
        {"/x/../", "/x/../"},
        {"..a", "..a"},
        {"\xC3\xA9t\xC3\xA9.mp3", "\xC3\xA9t\xC3\xA9.mp3"},
        {"d/caf\xE9.txt", "caf\xEF\xBF\xBD.txt"},  // a Latin-1 byte is no UTF-8
    };
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(output_file_name(path), name) << '"' << path << '"';
    }
}

TEST(BuildDownloadRow, FillsEverySevenFieldsFromTheRecord) {
    // Each case pairs a record, built from its fields in declaration order, with the seven row
    // fields expected from it.
    struct Case {
        DownloadRecord record;
        ui::DownloadRowData row;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked cases: 1536/1048576 ≈ 0.0015 shows as 0.1%; 1e300 saturates to 2^64-1 bytes/s, which
    // is 2^34 GB, hence 17179869184.00 GB/s; negative and NaN speeds show 0 B/s; "/d/" names "d".
    const std::vector<Case> cases = {
        {{"dl-1",
          "https://a.test/f.iso",
          "/d/f.iso",
          DownloadStatus::Running,
          1536,
          1048576,
          2.5 * 1048576,
          std::nullopt,
          {}},
         {"1.50 KB / 1.00 MB", "f.iso", "dl-1", "0.1%", 1536.0F / 1048576.0F, "2.50 MB/s",
          "Running"}},
        {{"dl-2", "u", "/d/", DownloadStatus::Queued, 0, 0, 0.0, std::nullopt, {}},
         {"0 B / 0 B", "d", "dl-2", "0.0%", 0.0F, "0 B/s", "Queued"}},
        {{"dl-3", "u", "x.bin", DownloadStatus::Completed, 2048, 1024, -5.0, std::nullopt, {}},
         {"2.00 KB / 1.00 KB", "x.bin", "dl-3", "100.0%", 1.0F, "0 B/s", "Completed"}},
        {{"dl-4", "u", "", DownloadStatus::Failed, 10, 40, nan, std::string("boom"), {}},
         {"10 B / 40 B", "", "dl-4", "25.0%", 0.25F, "0 B/s", "Failed"}},
        {{"dl-5", "u", "p", DownloadStatus::Paused, 1, 2, 1e300, std::nullopt, {}},
         {"1 B / 2 B", "p", "dl-5", "50.0%", 0.5F, "17179869184.00 GB/s", "Paused"}},
        {{"dl-6", "u", "c", DownloadStatus::Cancelled, 0, 0, 0.0, std::nullopt, {}},
         {"0 B / 0 B", "c", "dl-6", "0.0%", 0.0F, "0 B/s", "Cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record.id);
        const ui::DownloadRowData row = build_download_row(c.record);
        // The fields are compared one by one, so a failure names the field that differs.
        EXPECT_EQ(row.downloaded, c.row.downloaded);
        EXPECT_EQ(row.file_name, c.row.file_name);
        EXPECT_EQ(row.id, c.row.id);
        EXPECT_EQ(row.percent, c.row.percent);
        EXPECT_EQ(row.progress, c.row.progress);
        EXPECT_EQ(row.speed, c.row.speed);
        EXPECT_EQ(row.status, c.row.status);
    }
}

}  // namespace
}  // namespace vadm
