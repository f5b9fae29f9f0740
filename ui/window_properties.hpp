#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

#include "common/result.hpp"

class QObject;

namespace vadm::ui {

// Every property of the window component that the facade reads or writes. The facade names
// them as WindowProperty values, so a name missing here does not compile, and a window is
// created only from a component that declares each of them.
inline constexpr auto kWindowProperties = std::to_array<const char*>({
    "download_rows",
    "selected_id",
    "percent_text",
    "progress",
    "downloaded_text",
    "speed_text",
    "status_text",
    "log_text",
    "default_connections",
    "max_connections",
    "chunk_size_mb",
    "stall_timeout_secs",
    "retry_count",
    "retry_delay_secs",
    "download_dir",
    "prompt_visible",
    "prompt_id",
    "prompt_url",
    "prompt_file_name",
    "prompt_file_size",
    "prompt_save_as",
    "prompt_category",
    "prompt_folder",
    "prompt_description",
    "prompt_remember_path",
    "page",
    "new_url",
    "new_output_path",
    "new_connections",
    "downloads_count",
    "paused_count",
    "status_ok",
});

// One of the listed names. It is made from a string at compile time only, and a name that is
// not listed does not compile, so a function that takes one cannot be handed a misspelt name.
class WindowProperty {
  public:
    // Implicit, so that a listed name is passed as it is written.
    consteval WindowProperty(const char* name) : name_(listed(name)) {}

    [[nodiscard]] constexpr const char* name() const { return name_; }

  private:
    static consteval const char* listed(std::string_view name) {
        for (const char* listed_name : kWindowProperties) {
            if (name == listed_name) {
                return listed_name;
            }
        }
        throw std::invalid_argument("not a property of the window component");
    }

    const char* name_;
};

// Fails, naming the first listed property that the component does not declare or cannot write.
[[nodiscard]] Result<void> check_window_properties(const QObject& component);

}  // namespace vadm::ui
