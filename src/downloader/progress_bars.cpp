#include "downloader/progress_bars.hpp"

#include <unistd.h>

#include <array>
#include <string_view>

#include "daemon/messages.hpp"

namespace vadm {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto redraw_interval = std::chrono::milliseconds(50);
constexpr std::string_view bar_chars = "#>-";
constexpr std::array<std::string_view, 10> spinner = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                      "⠴", "⠦", "⠧", "⠇", "⠏"};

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
    if (start.empty() || text.empty()) {
        return std::string(text);
    }
    return start + std::string(text) + "\x1b[0m";
}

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
    return std::shared_ptr<ProgressGroup>(new ProgressGroup(stderr, isatty(STDERR_FILENO) == 1));
}

std::shared_ptr<ProgressGroup> ProgressGroup::on_stream(std::FILE* stream) {
    return std::shared_ptr<ProgressGroup>(new ProgressGroup(stream, true));
}

std::shared_ptr<ProgressBar> ProgressGroup::add(std::string template_text,
                                                std::optional<std::uint64_t> length,
                                                std::uint64_t position, std::string message) {
    std::size_t index = 0;
    {
        std::lock_guard lock(mutex_);
        index = bars_.size();
        ProgressBar::State state;
        state.template_text = std::move(template_text);
        state.length = length;
        state.position = position;
        state.message = std::move(message);
        state.started = Clock::now();
        bars_.push_back(std::move(state));
    }
    changed(true);
    return std::shared_ptr<ProgressBar>(new ProgressBar(shared_from_this(), index));
}

std::string ProgressGroup::render_line(std::size_t index) {
    std::lock_guard lock(mutex_);
    return render_locked(bars_.at(index));
}

std::string ProgressGroup::render_locked(const ProgressBar::State& bar) const {
    const auto now = bar.finished ? bar.finished_at : Clock::now();
    const double seconds = std::chrono::duration<double>(now - bar.started).count();
    const double rate = seconds > 0 ? static_cast<double>(bar.position) / seconds : 0.0;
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
        if (close == std::string_view::npos) {
            line += rest.substr(open);
            break;
        }
        const Field field = parse_field(rest.substr(open + 1, close - open - 1));
        rest.remove_prefix(close + 1);
        if (field.name == "spinner") {
            line += coloured(bar.finished ? " " : spinner[spinner_frame_ % spinner.size()],
                             field.colour);
        } else if (field.name == "elapsed_precise") {
            line += clock_text(std::chrono::seconds(static_cast<long long>(seconds)));
        } else if (field.name == "bar") {
            const std::size_t width = field.width == 0 ? 20 : field.width;
            std::size_t filled = 0;
            if (bar.length && *bar.length > 0) {
                const double fraction = std::min(
                    1.0, static_cast<double>(bar.position) / static_cast<double>(*bar.length));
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
            line += format_size(bar.position);
        } else if (field.name == "total_bytes") {
            line += bar.length ? format_size(*bar.length) : std::string("?");
        } else if (field.name == "bytes_per_sec") {
            line += format_size(static_cast<std::uint64_t>(rate)) + "/s";
        } else if (field.name == "eta") {
            std::uint64_t eta = 0;
            if (bar.length && rate > 0 && *bar.length > bar.position) {
                eta = static_cast<std::uint64_t>(static_cast<double>(*bar.length - bar.position) /
                                                 rate);
            }
            line += clock_text(std::chrono::seconds(eta));
        } else if (field.name == "msg") {
            line += bar.message;
        }
    }
    return line;
}

void ProgressGroup::changed(bool force) {
    if (!enabled_) {
        return;
    }
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (!force && now - last_draw_ < redraw_interval) {
        return;
    }
    last_draw_ = now;
    ++spinner_frame_;
    std::string frame;
    if (drawn_lines_ > 0) {
        frame += "\x1b[" + std::to_string(drawn_lines_) + "A";
    }
    for (const auto& bar : bars_) {
        frame += "\r\x1b[2K" + render_locked(bar) + "\n";
    }
    drawn_lines_ = bars_.size();
    std::fwrite(frame.data(), 1, frame.size(), stream_);
    std::fflush(stream_);
}

void ProgressBar::inc(std::uint64_t delta) {
    if (!group_->enabled_) {
        return;
    }
    {
        std::lock_guard lock(group_->mutex_);
        group_->bars_[index_].position += delta;
    }
    group_->changed(false);
}

void ProgressBar::finish_with_message(std::string message) {
    if (!group_->enabled_) {
        return;
    }
    {
        std::lock_guard lock(group_->mutex_);
        auto& bar = group_->bars_[index_];
        bar.message = std::move(message);
        if (bar.length) {
            bar.position = std::max(bar.position, *bar.length);
        }
        bar.finished = true;
        bar.finished_at = Clock::now();
    }
    group_->changed(true);
}

}  // namespace vadm
