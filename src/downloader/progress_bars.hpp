#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vadm {

class ProgressGroup;

// One terminal progress bar of a group. Every operation is cheap and thread-safe; nothing is
// drawn when the group's stream is not a terminal.
class ProgressBar {
  public:
    void inc(std::uint64_t delta);
    void finish_with_message(std::string message);

  private:
    friend class ProgressGroup;
    struct State {
        std::string template_text;
        std::optional<std::uint64_t> length;
        std::uint64_t position = 0;
        std::string message;
        bool finished = false;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point finished_at;
    };
    ProgressBar(std::shared_ptr<ProgressGroup> group, std::size_t index)
        : group_(std::move(group)), index_(index) {}

    std::shared_ptr<ProgressGroup> group_;
    std::size_t index_;
};

// Bars drawn together, one line each, on standard error. The lines are redrawn in place at
// most 20 times a second, and only when the stream is a terminal.
//
// Templates use the fields {spinner}, {elapsed_precise}, {bar:WIDTH}, {bytes}, {total_bytes},
// {bytes_per_sec}, {eta} and {msg}; a field may carry a colour suffix such as
// {spinner:.green} or {bar:40.cyan/blue} (foreground of the filled / empty part).
class ProgressGroup : public std::enable_shared_from_this<ProgressGroup> {
  public:
    // A group on standard error, drawing only when that is a terminal.
    static std::shared_ptr<ProgressGroup> on_stderr();
    // A group drawing on `stream` whatever it is; for tests of the rendering.
    static std::shared_ptr<ProgressGroup> on_stream(std::FILE* stream);

    // Adds a bar; without a length the bar shows the spinner and counts only.
    std::shared_ptr<ProgressBar> add(std::string template_text, std::optional<std::uint64_t> length,
                                     std::uint64_t position, std::string message);

    // The text of one bar as it would be drawn now (without cursor movement).
    [[nodiscard]] std::string render_line(std::size_t index);

  private:
    friend class ProgressBar;
    ProgressGroup(std::FILE* stream, bool enabled) : stream_(stream), enabled_(enabled) {}

    void changed(bool force);
    std::string render_locked(const ProgressBar::State& bar) const;

    std::FILE* stream_;
    bool enabled_;
    std::mutex mutex_;
    std::vector<ProgressBar::State> bars_;
    std::size_t drawn_lines_ = 0;
    std::size_t spinner_frame_ = 0;
    std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace vadm
