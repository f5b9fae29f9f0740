#include "downloader/progress_bars.hpp"

#include <gtest/gtest.h>

#include <cstdio>

namespace vadm {
namespace {

TEST(ProgressBarsTest, TemplatesShowTheirFields) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    auto group = ProgressGroup::on_stream(sink);
    auto chunk = group->add("Chunk {msg}: [{bar:10}] {bytes}/{total_bytes}", 4096, 1024, "3");
    EXPECT_EQ(group->render_line(0), "Chunk 3: [##>-------] 1.00 KB/4.00 KB");
    chunk->inc(1024);
    EXPECT_EQ(group->render_line(0), "Chunk 3: [#####>----] 2.00 KB/4.00 KB");
    chunk->finish_with_message("3 done");
    EXPECT_EQ(group->render_line(0), "Chunk 3 done: [##########] 4.00 KB/4.00 KB");

    auto unsized = group->add("[{bar:4}] {bytes}/{total_bytes} {msg}", std::nullopt, 0, "Total");
    unsized->inc(10);
    EXPECT_EQ(group->render_line(1), "[>---] 10 B/? Total");

    // Colours wrap the filled and the empty part of the bar separately.
    group->add("{bar:2.cyan/blue}", 2, 1, "");
    EXPECT_EQ(group->render_line(2), "\x1b[36m#>\x1b[0m");
    std::fclose(sink);
}

TEST(ProgressBarsTest, DrawsLinesInPlaceOnTheStream) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    auto group = ProgressGroup::on_stream(sink);
    group->add("a {msg}", 1, 0, "one");
    group->add("b {msg}", 1, 0, "two");
    std::fflush(sink);
    std::rewind(sink);
    char buffer[256] = {};
    const auto read = std::fread(buffer, 1, sizeof buffer - 1, sink);
    const std::string drawn(buffer, read);
    // The second draw moves up over the first bar before rewriting both lines.
    EXPECT_NE(drawn.find("\r\x1b[2Ka one\n\x1b[1A\r\x1b[2Ka one\n\r\x1b[2Kb two\n"),
              std::string::npos)
        << drawn;
    std::fclose(sink);
}

}  // namespace
}  // namespace vadm
