#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vadm {

class ProgressGroup;

// One terminal progress bar of a group. Every operation is cheap, thread-safe and never waits
// for the terminal: drawing is the group's own thread's work.
class ProgressBar {
  public:
    void inc(std::uint64_t delta);
    // The bar's last state; it is drawn once more, as a line that stays, and then no more.
    void finish_with_message(std::string message);

    // The text of the bar as it would be drawn now (without cursor movement).
    [[nodiscard]] std::string line() const;

  private:
    friend class ProgressGroup;
    struct State {
        std::string template_text;
        std::optional<std::uint64_t> length;
        std::atomic<std::uint64_t> position{0};
        std::chrono::steady_clock::time_point started;
        // Guarded by the board's mutex.
        std::string message;
        bool finished = false;
        std::chrono::steady_clock::time_point finished_at;
    };
    ProgressBar(std::shared_ptr<ProgressGroup> group, std::shared_ptr<State> state)
        : group_(std::move(group)), state_(std::move(state)) {}

    std::shared_ptr<ProgressGroup> group_;
    std::shared_ptr<State> state_;
};

// Bars drawn together on a stream, one line each, only when the stream is a terminal. The
// bars still running are redrawn in place, at most 20 times a second, by a thread of the
// group's own: a slow terminal holds up that thread alone, never a caller. A finished bar's
// final line stays above them and is not drawn again, so a frame holds only live bars
// however many segments a download has.
//
// Templates use the fields {spinner}, {elapsed_precise}, {bar:WIDTH}, {bytes}, {total_bytes},
// {bytes_per_sec}, {eta} and {msg}; a field may carry a colour suffix such as
// {spinner:.green} or {bar:40.cyan/blue} (foreground of the filled / empty part).
class ProgressGroup : public std::enable_shared_from_this<ProgressGroup> {
  public:
    // A group on standard error.
    static std::shared_ptr<ProgressGroup> on_stderr();
    // A group on `stream`, drawing only when it is a terminal; the stream must outlive it.
    static std::shared_ptr<ProgressGroup> on_stream(std::FILE* stream);

    // Lets the drawing thread finish its last frame; a terminal that takes longer than a
    // moment to accept it is left to the thread, which then ends on its own.
    ~ProgressGroup();
    ProgressGroup(const ProgressGroup&) = delete;
    ProgressGroup& operator=(const ProgressGroup&) = delete;

    // Adds a bar; without a length the bar shows the spinner and counts only.
    std::shared_ptr<ProgressBar> add(std::string template_text, std::optional<std::uint64_t> length,
                                     std::uint64_t position, std::string message);

  private:
    friend class ProgressBar;

    // What the drawing thread shares with the group; it outlives the group while a frame is
    // still on its way to the terminal.
    struct Board {
        std::FILE* stream = nullptr;
        bool enabled = false;
        std::mutex mutex;
        std::condition_variable wake;
        std::atomic<bool> dirty{false};
        // Guarded by the mutex.
        std::vector<std::shared_ptr<ProgressBar::State>> live;
        bool stopping = false;
        bool ended = false;
        std::size_t spinner_frame = 0;
    };

    ProgressGroup(std::FILE* stream, bool enabled);

    // Asks the drawing thread for a frame (it draws one at most every 50 ms).
    void changed();
    static void draw_until_stopped(const std::shared_ptr<Board>& board);
    static std::string render(const ProgressBar::State& bar, std::size_t spinner_frame);

    std::shared_ptr<Board> board_;
    std::thread drawer_;
};

}  // namespace vadm
