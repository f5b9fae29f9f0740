#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "download_store/download_record.hpp"
#include "messages/messages.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "support/temp_dir.hpp"
#include "support/window_list.hpp"

namespace vadm::test {

using namespace std::chrono_literals;

// Settings for a manager under test: small segments and short waits, new downloads in
// `download_dir`.
Config test_settings(const std::filesystem::path& download_dir);

// A record as a test seeds the store with it.
DownloadRecord seeded(std::string id, std::string url, std::string output_file,
                      DownloadStatus status);

// The real manager on a runtime of its own, driven through its command channel. Its data
// folder (XDG_CONFIG_HOME) and download folder are fresh temporary folders; the store is
// loaded from a "downloads.json" holding `records`, as at start-up. Every event the manager
// and its jobs send is kept in arrival order.
class ManagerHarness {
  public:
    explicit ManagerHarness(std::vector<DownloadRecord> records = {},
                            std::function<void(Config&)> adjust = {});
    ~ManagerHarness();
    ManagerHarness(const ManagerHarness&) = delete;
    ManagerHarness& operator=(const ManagerHarness&) = delete;

    [[nodiscard]] const std::filesystem::path& download_dir() const { return download_dir_; }
    [[nodiscard]] std::filesystem::path data_dir() const;
    [[nodiscard]] const std::filesystem::path& scratch() const { return root_.path(); }
    [[nodiscard]] const Config& settings() const { return settings_; }

    void send(ManagerCommand command);
    // Another sender of the command channel, for a door of its own (the endpoint). It must be
    // gone before the harness is, or the manager loop cannot end.
    [[nodiscard]] CommandSender command_sender() const { return *commands_; }

    // Sends the command, then a marker command whose answer can only come after it; gives
    // every event received from the command's start to the marker. The manager carries out
    // commands one at a time, so everything the command itself sent is in there.
    std::vector<UiEvent> run(ManagerCommand command, std::chrono::milliseconds limit = 30s);

    // The first event at or after position `from` of the history that matches, waiting up to
    // `limit` for it.
    std::optional<UiEvent> wait_for(const std::function<bool(const UiEvent&)>& match,
                                    std::chrono::milliseconds limit = 30s, std::size_t from = 0);

    // Every event received so far (markers left out).
    [[nodiscard]] const std::vector<UiEvent>& history();
    // The download list as a window holds it after every event received so far.
    [[nodiscard]] const WindowList& window();
    [[nodiscard]] std::size_t history_size() { return history().size(); }

    // The text of "downloads.json" as it is now; empty while there is none.
    [[nodiscard]] std::string saved_text() const;

    // The list as the manager holds it now.
    [[nodiscard]] std::vector<DownloadRecord> records();
    [[nodiscard]] std::optional<DownloadRecord> record(const std::string& id);
    // Changes the list in memory, as a job would, without saving.
    void edit_records(const std::function<void(std::vector<DownloadRecord>&)>& change);

    // Ends the manager (its command channel) and waits for the loop to return.
    void stop();

  private:
    void drain();

    TempDir root_;
    std::filesystem::path download_dir_;
    std::optional<ScopedEnv> config_home_;
    Config settings_;
    rt::Runtime runtime_{4};
    std::optional<CommandSender> commands_;
    std::optional<UiEventReceiver> events_;
    SharedStore store_;
    std::optional<rt::TaskHandle<void>> loop_;
    std::vector<UiEvent> history_;
    WindowList window_;
    std::size_t markers_sent_ = 0;
    std::size_t marker_statuses_to_skip_ = 0;
};

// The manager's own words among events: "status: <text>" and "log: <text>", leaving out the
// jobs' statuses ("Starting download: ...", "Download completed: ...").
std::vector<std::string> manager_texts(const std::vector<UiEvent>& events);

// Matchers for wait_for.
std::function<bool(const UiEvent&)> is_status(std::string text);
std::function<bool(const UiEvent&)> is_finished(std::string id);
std::function<bool(const UiEvent&)> is_failed(std::string id);
std::function<bool(const UiEvent&)> is_outcome(std::string id);  // Finished or Failed

// Waits up to `limit` until `condition` holds, checking every few milliseconds.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

}  // namespace vadm::test
