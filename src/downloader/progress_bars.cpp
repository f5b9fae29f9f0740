/*
 * Draws a set of progress bars on a terminal from one background thread, so callers updating bars
 * never wait on output. A group owns a Board shared with that thread. Added bars go on its live
 * list, and updates mark it dirty through an atomic flag. The thread wakes, builds a frame under
 * the board's mutex and writes it with the lock released. Each line comes from a template whose
 * brace fields are replaced by spinner, clock, bar, byte and rate text. Finished bars are printed
 * once more as lines that stay and then leave the list, and dropping the group ends the thread
 * after a final frame.
 */
#include "downloader/progress_bars.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "messages/messages.hpp"

namespace vadm {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto redraw_interval = std::chrono::milliseconds(50);
// How long dropping a group waits for its last frame to reach the terminal.
constexpr auto final_frame_wait = std::chrono::milliseconds(250);
// The filled, head and empty characters of a bar, in that order.
constexpr std::string_view bar_chars = "#>-";
constexpr std::array<std::string_view, 10> spinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                      "⠴", "⠦", "⠧", "⠇", "⠏"};

// Only these seven foreground names are known; any other name, the empty one included, gives no
// escape code and leaves the text uncoloured.
std::string ansi_colour(std::string_view name) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 7> codes = {{
        {"black", "30"},
        {"red", "31"},
        {"green", "32"},
        {"yellow", "33"},
        {"blue", "34"},
        {"magenta", "35"},
        {"cyan", "36"},
    }};
    for (const auto& [known, code] : codes) {
        if (known == name) {
            return "\x1b[" + std::string(code) + "m";
        }
    }
    return {};
}

std::string coloured(std::string_view text, std::string_view colour) {
    const std::string start = ansi_colour(colour);
    // Empty text is returned bare, so an empty bar part emits no colour start and reset with
    // nothing between them.
    if (start.empty() || text.empty()) {
        return std::string(text);
    }
    return start + std::string(text) + "\x1b[0m";
}

// Hours do not wrap: 90061 seconds show as 25:01:01.
std::string clock_text(std::chrono::seconds total) {
    const auto s = total.count();
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    return text;
}

// "{name:spec}" split into its name, its width and its colours.
struct Field {
    std::string_view name;
    std::size_t width = 0;
    std::string_view colour;
    std::string_view second_colour;
};

// For "bar:40.cyan/blue" the name is bar, the width 40 and the colours cyan and blue;
// "spinner:.green" gives width 0 and colour green. Non-digits in the width are skipped rather than
// refused.
Field parse_field(std::string_view inside) {
    Field field;
    const auto colon = inside.find(':');
    field.name = inside.substr(0, colon);
    if (colon == std::string_view::npos) {
        return field;
    }
    std::string_view spec = inside.substr(colon + 1);
    const auto dot = spec.find('.');
    const std::string_view width = spec.substr(0, dot);
    for (char c : width) {
        if (c >= '0' && c <= '9') {
            field.width = field.width * 10 + static_cast<std::size_t>(c - '0');
        }
    }
    if (dot != std::string_view::npos) {
        const std::string_view colours = spec.substr(dot + 1);
        const auto slash = colours.find('/');
        field.colour = colours.substr(0, slash);
        if (slash != std::string_view::npos) {
            field.second_colour = colours.substr(slash + 1);
        }
    }
    return field;
}

}  // namespace

std::shared_ptr<ProgressGroup> ProgressGroup::on_stderr() {
    return on_stream(stderr);
}

std::shared_ptr<ProgressGroup> ProgressGroup::on_stream(std::FILE* stream) {
    // Drawing is enabled only for a terminal, so redirected output gets no escape codes and no
    // drawing thread is started.
    const bool terminal = stream != nullptr && isatty(fileno(stream)) == 1;
    // The constructor is private, which std::make_shared cannot reach.
    return std::shared_ptr<ProgressGroup>(new ProgressGroup(stream, terminal));
}

ProgressGroup::ProgressGroup(std::FILE* stream, bool enabled) : board_(std::make_shared<Board>()) {
    board_->stream = stream;
    board_->enabled = enabled;
    if (enabled) {
        // The thread holds its own copy of the board pointer, which keeps the board alive if the
        // thread is detached and outlives the group.
        drawer_ = std::thread([board = board_] { draw_until_stopped(board); });
    }
}

ProgressGroup::~ProgressGroup() {
    if (!drawer_.joinable()) {
        return;
    }
    // stopping is set under the mutex so the thread's wait predicate cannot miss it; the thread
    // then draws one last frame and sets ended.
    std::unique_lock lock(board_->mutex);
    board_->stopping = true;
    board_->wake.notify_all();
    const bool ended =
        board_->wake.wait_for(lock, final_frame_wait, [this] { return board_->ended; });
    lock.unlock();
    if (ended) {
        drawer_.join();
    } else {
        // The terminal does not take the last frame; the thread keeps the board alive and
        // ends once it does. Whoever dropped the group goes on meanwhile.
        drawer_.detach();
    }
}

std::shared_ptr<ProgressBar> ProgressGroup::add(std::string template_text,
                                                std::optional<std::uint64_t> length,
                                                std::uint64_t position, std::string message) {
    auto state = std::make_shared<ProgressBar::State>();
    state->template_text = std::move(template_text);
    state->length = length;
    state->position.store(position, std::memory_order_relaxed);
    state->message = std::move(message);
    state->started = Clock::now();
    // On a non-terminal the bar never joins the board: its state is kept and line() still works,
    // but nothing is drawn.
    if (board_->enabled) {
        {
            std::lock_guard lock(board_->mutex);
            board_->live.push_back(state);
        }
        changed();
    }
    // Each bar holds the group, so the group and its drawing thread last at least as long as any
    // bar.
    return std::shared_ptr<ProgressBar>(new ProgressBar(shared_from_this(), std::move(state)));
}

std::string ProgressGroup::render(const ProgressBar::State& bar, std::size_t spinner_frame) {
    // A finished bar's clock stops at finished_at, so the elapsed time, rate and ETA in its final
    // line stay fixed.
    const auto now = bar.finished ? bar.finished_at : Clock::now();
    const double seconds = std::chrono::duration<double>(now - bar.started).count();
    const std::uint64_t position = bar.position.load(std::memory_order_relaxed);
    // The rate is the average over the bar's whole life, and the position includes the starting
    // position given to add.
    const double rate = seconds > 0 ? static_cast<double>(position) / seconds : 0.0;
    std::string line;
    std::string_view rest = bar.template_text;
    while (!rest.empty()) {
        const auto open = rest.find('{');
        if (open == std::string_view::npos) {
            line += rest;
            break;
        }
        line += rest.substr(0, open);
        const auto close = rest.find('}', open);
        // An unclosed brace is copied out as text along with the rest of the template.
        if (close == std::string_view::npos) {
            line += rest.substr(open);
            break;
        }
        const Field field = parse_field(rest.substr(open + 1, close - open - 1));
        rest.remove_prefix(close + 1);
        if (field.name == "spinner") {
            // The frame index comes from the board's shared counter, so all bars spin in step, and
            // a finished bar shows a blank.
            line += coloured(bar.finished ? " " : spinner[spinner_frame % spinner.size()],
                             field.colour);
        } else if (field.name == "elapsed_precise") {
            line += clock_text(std::chrono::seconds(static_cast<long long>(seconds)));
        } else if (field.name == "bar") {
            // Width 0 means 20 cells. Filled cells round down: 512 of 1024 bytes in 40 cells fill
            // 20, the head takes one more cell and 19 are left empty.
            const std::size_t width = field.width == 0 ? 20 : field.width;
            std::size_t filled = 0;
            if (bar.length && *bar.length > 0) {
                const double fraction =
                    std::min(1.0, static_cast<double>(position) / static_cast<double>(*bar.length));
                filled = static_cast<std::size_t>(fraction * static_cast<double>(width));
            } else if (bar.finished) {
                filled = width;
            }
            std::string done(filled, bar_chars[0]);
            std::string todo;
            if (filled < width) {
                done += bar_chars[1];
                todo.assign(width - filled - 1, bar_chars[2]);
            }
            line += coloured(done, field.colour) + coloured(todo, field.second_colour);
        } else if (field.name == "bytes") {
            line += format_size(position);
        } else if (field.name == "total_bytes") {
            line += bar.length ? format_size(*bar.length) : std::string("?");
        } else if (field.name == "bytes_per_sec") {
            line += format_size(static_cast<std::uint64_t>(rate)) + "/s";
        } else if (field.name == "eta") {
            std::uint64_t eta = 0;
            // The ETA is the remaining bytes over the average rate: 600 of 1000 bytes at 100 B/s
            // gives 00:00:04. It shows zero when the length is unknown, nothing has moved yet, or
            // the position is at or past the length.
            if (bar.length && rate > 0 && *bar.length > position) {
                eta =
                    static_cast<std::uint64_t>(static_cast<double>(*bar.length - position) / rate);
            }
            line += clock_text(std::chrono::seconds(eta));
        } else if (field.name == "msg") {
            line += bar.message;
        }
    }
    return line;
}

void ProgressGroup::changed() {
    // Only the first change after a frame wakes the thread; taking the lock keeps the wake-up
    // from slipping in between the thread's check and its wait.
    if (!board_->dirty.exchange(true)) {
        std::lock_guard lock(board_->mutex);
        board_->wake.notify_all();
    }
}

void ProgressGroup::draw_until_stopped(const std::shared_ptr<Board>& board) {
    std::size_t drawn_lines = 0;
    std::unique_lock lock(board->mutex);
    while (true) {
        // The predicate catches a change or a stop that was signalled before the thread reached
        // the wait.
        board->wake.wait(lock, [&] { return board->dirty.load() || board->stopping; });
        const bool last = board->stopping;
        // Clearing dirty before rendering means a change made during the write leads to the next
        // frame instead of being lost.
        if (board->dirty.exchange(false) || last) {
            // The frame is made under the lock from the bars as they stand, and written
            // outside it: no caller ever waits for the terminal.
            ++board->spinner_frame;
            std::string frame;
            // The cursor moves up over only the live lines of the previous frame, so finished
            // lines printed earlier stay above untouched.
            if (drawn_lines > 0) {
                frame += "\x1b[" + std::to_string(drawn_lines) + "A";
            }
            // Finished bars first, as lines that stay; the live ones below them.
            std::vector<std::shared_ptr<ProgressBar::State>> still_live;
            for (const auto& bar : board->live) {
                if (bar->finished) {
                    frame += "\r\x1b[2K" + render(*bar, board->spinner_frame) + "\n";
                }
            }
            // Only unfinished bars are carried into the new list, so a finished bar drops off the
            // board after this one frame.
            for (auto& bar : board->live) {
                if (!bar->finished) {
                    frame += "\r\x1b[2K" + render(*bar, board->spinner_frame) + "\n";
                    still_live.push_back(std::move(bar));
                }
            }
            frame += "\x1b[J";  // what is left of a longer block before
            board->live = std::move(still_live);
            drawn_lines = board->live.size();
            lock.unlock();
            // The mutex is released here, so add and bar updates go on while a slow terminal
            // blocks this thread.
            std::fwrite(frame.data(), 1, frame.size(), board->stream);
            std::fflush(board->stream);
            lock.lock();
        }
        // After a stop one last frame has been drawn, even if nothing changed, before ended wakes
        // the waiting destructor.
        if (last) {
            board->ended = true;
            board->wake.notify_all();
            return;
        }
        // At most 20 frames a second; the group's end cuts the pause short.
        board->wake.wait_for(lock, redraw_interval, [&] { return board->stopping; });
    }
}

void ProgressBar::inc(std::uint64_t delta) {
    // The counter is bumped without the mutex, so increments from many threads do not contend with
    // drawing.
    state_->position.fetch_add(delta, std::memory_order_relaxed);
    if (group_->board_->enabled) {
        group_->changed();
    }
}

void ProgressBar::finish_with_message(std::string message) {
    {
        std::lock_guard lock(group_->board_->mutex);
        state_->message = std::move(message);
        // With a known length the position is raised to at least that length, so a finished bar
        // shows full; a count beyond the length is kept.
        if (state_->length) {
            const auto position = state_->position.load(std::memory_order_relaxed);
            state_->position.store(std::max(position, *state_->length), std::memory_order_relaxed);
        }
        state_->finished = true;
        state_->finished_at = Clock::now();
    }
    if (group_->board_->enabled) {
        group_->changed();
    }
}

std::string ProgressBar::line() const {
    // The mutex guards the message and finished flag that render reads, and the shared spinner
    // counter.
    std::lock_guard lock(group_->board_->mutex);
    return ProgressGroup::render(*state_, group_->board_->spinner_frame);
}

}  // namespace vadm
