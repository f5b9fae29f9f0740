/*
 * Checks how ProgressGroup renders a bar's template into a line, that nothing is written to a
 * stream that is not a terminal, how frames are redrawn on a terminal, and that a terminal which
 * takes no output never blocks callers. The drawing tests write through a pseudo-terminal and read
 * the bytes back from its controller side, then match the exact escape sequences of each frame.
 */
#include "downloader/progress_bars.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vadm {
namespace {

using namespace std::chrono_literals;

// A pseudo-terminal: the bars draw on its terminal side, the test reads what reached the
// other side (in raw mode, so the bytes arrive unchanged).
class PseudoTerminal {
  public:
    // The controller side is kept for reading. The terminal side is opened by the name ptsname
    // gives and wrapped in a FILE for the bars. Setup failures are only EXPECTed, so they are
    // reported while the test goes on.
    PseudoTerminal() : controller_(::posix_openpt(O_RDWR | O_NOCTTY)) {
        EXPECT_GE(controller_, 0);
        EXPECT_EQ(::grantpt(controller_), 0);
        EXPECT_EQ(::unlockpt(controller_), 0);
        const int terminal = ::open(::ptsname(controller_), O_RDWR | O_NOCTTY);
        EXPECT_GE(terminal, 0);
        // Raw mode turns off output processing, so a '\n' written by the bars is not turned into
        // "\r\n" and the frames compare byte for byte.
        termios mode{};
        ::tcgetattr(terminal, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(terminal, TCSANOW, &mode);
        stream_ = ::fdopen(terminal, "w");
        EXPECT_NE(stream_, nullptr);
    }
    // fclose also closes the terminal descriptor that fdopen handed to the stream.
    ~PseudoTerminal() {
        std::fclose(stream_);
        ::close(controller_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] std::FILE* stream() const { return stream_; }

    // Reads what arrives until `done` holds for all of it read so far, or `limit` passed.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    std::chrono::milliseconds limit = 5s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // done sees everything received so far, so it can find a sequence that arrived split over
        // several reads.
        while (!done(received_)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            drain(20ms);
        }
        return true;
    }

    // Reads whatever arrives within `wait`.
    void drain(std::chrono::milliseconds wait) {
        // Waits at most `wait` for data, then does one read of up to 64 KiB; on a timeout or error
        // it returns quietly so that read_until can check its deadline.
        pollfd ready{controller_, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) <= 0) {
            return;
        }
        char buffer[65536];
        const ssize_t got = ::read(controller_, buffer, sizeof buffer);
        if (got > 0) {
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }

    [[nodiscard]] const std::string& received() const { return received_; }

  private:
    int controller_;
    std::FILE* stream_ = nullptr;
    std::string received_;
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches are counted too.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ProgressBarsTest, TemplatesShowTheirFields) {
    auto group = ProgressGroup::on_stream(nullptr);
    // The total is 4096, the position 1024 and the message "3". A 10-wide bar at 1024/4096 fills
    // 2.5 cells and shows two '#' and the '>' head. Bytes print with two decimals in KB of 1024.
    auto chunk = group->add("Chunk {msg}: [{bar:10}] {bytes}/{total_bytes}", 4096, 1024, "3");
    EXPECT_EQ(chunk->line(), "Chunk 3: [##>-------] 1.00 KB/4.00 KB");
    chunk->inc(1024);
    // At 2048 of 4096 the bar fills 5 cells, so five '#' come before the head and four '-' after
    // it.
    EXPECT_EQ(chunk->line(), "Chunk 3: [#####>----] 2.00 KB/4.00 KB");
    // Finishing fills the bar, moves the count to the total and replaces the message.
    chunk->finish_with_message("3 done");
    EXPECT_EQ(chunk->line(), "Chunk 3 done: [##########] 4.00 KB/4.00 KB");

    // With no total, the bar shows only its head, {total_bytes} prints '?', and small counts print
    // as whole bytes.
    auto unsized = group->add("[{bar:4}] {bytes}/{total_bytes} {msg}", std::nullopt, 0, "Total");
    unsized->inc(10);
    EXPECT_EQ(unsized->line(), "[>---] 10 B/? Total");

    // Colours wrap the filled and the empty part of the bar separately.
    EXPECT_EQ(group->add("{bar:2.cyan/blue}", 2, 1, "")->line(), "\x1b[36m#>\x1b[0m");
}

TEST(ProgressBarsTest, OnlyATerminalIsDrawnOn) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        auto group = ProgressGroup::on_stream(file);
        auto bar = group->add("a {msg}", 10, 0, "one");
        bar->inc(5);
        bar->finish_with_message("done");
    }
    std::fflush(file);
    // ftell staying at 0 after the flush shows that not one byte was written, not even the line of
    // the finished bar.
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

TEST(ProgressBarsTest, LiveBarsAreRedrawnInPlaceAndAFinishedOneOnceAsALineThatStays) {
    PseudoTerminal terminal;
    auto group = ProgressGroup::on_stream(terminal.stream());
    auto total = group->add("total {bytes}", 100, 0, "");
    auto first = group->add("first {msg}", 10, 0, "running");
    auto second = group->add("second {bytes}", 10, 0, "");
    // The first frame draws each live bar on its own line, each one started with a carriage return
    // and ESC[2K, which clears the line.
    ASSERT_TRUE(terminal.read_until([](const std::string& text) {
        return contains(text, "\r\x1b[2Ktotal 0 B\n\r\x1b[2Kfirst running\n\r\x1b[2Ksecond 0 B\n");
    }));

    first->finish_with_message("done");
    ASSERT_TRUE(terminal.read_until(
        [](const std::string& text) { return contains(text, "first done\n"); }));
    // The frame after it moves up over the two live bars only.
    total->inc(7);
    second->inc(3);
    ASSERT_TRUE(terminal.read_until([](const std::string& text) {
        // ESC[2A moves up two lines, one for each bar still live, and ESC[J then clears whatever
        // was left below the redrawn bars.
        return contains(text, "\x1b[2A\r\x1b[2Ktotal 7 B\n\r\x1b[2Ksecond 3 B\n\x1b[J");
    }));
    // The finished bar is printed exactly once and never redrawn.
    EXPECT_EQ(count_of(terminal.received(), "first done"), 1u);
    const std::string after_finish =
        terminal.received().substr(terminal.received().find("first done"));
    // substr(1) skips the 'f' of that one 'first done', so any later 'first' would be a redraw.
    EXPECT_FALSE(contains(after_finish.substr(1), "first"));
}

TEST(ProgressBarsTest, ATerminalThatTakesNothingHoldsUpNoCaller) {
    PseudoTerminal terminal;
    auto group = ProgressGroup::on_stream(terminal.stream());
    // Nobody reads the terminal: its buffer fills with the first frames of many bars, and
    // the drawing thread waits. Adding, advancing and finishing bars must go on regardless.
    auto calls = std::async(std::launch::async, [&group] {
        // Four rounds of 500 bars, each advanced 20 times and then finished, produce far more
        // output than the pseudo-terminal can buffer.
        for (int round = 0; round < 4; ++round) {
            std::vector<std::shared_ptr<ProgressBar>> bars;
            for (int i = 0; i < 500; ++i) {
                bars.push_back(group->add(
                    "Chunk {msg}: [{bar:30.magenta/blue}] {bytes}/{total_bytes} {bytes_per_sec}",
                    1 << 22, 0, std::to_string(i)));
            }
            for (int step = 0; step < 20; ++step) {
                for (auto& bar : bars) {
                    bar->inc(1000);
                }
                std::this_thread::sleep_for(5ms);
            }
            for (auto& bar : bars) {
                bar->finish_with_message("done");
            }
        }
    });
    // The ten-second bound turns a blocked caller into a test failure instead of a hang.
    const bool returned = calls.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(returned);
    // Let the drawing thread (and, before, any caller stuck in a write) go on, then end.
    std::atomic<bool> reading{true};
    // Draining the terminal frees a drawing thread blocked in a write, so the group can be
    // destroyed.
    std::thread reader([&] {
        while (reading) {
            terminal.drain(10ms);
        }
    });
    // The task captures group by reference, so it has to end before the group is reset.
    calls.wait();
    group.reset();
    // Reading stops only after reset returns, so the terminal keeps draining while the group shuts
    // down.
    reading = false;
    reader.join();
}

}  // namespace
}  // namespace vadm
