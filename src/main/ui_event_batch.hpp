#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "messages/messages.hpp"

namespace vadm {

// Events gathered on their way to the UI thread, to be applied there together, in order.
// An event whose whole effect a later one overwrites is merged into that one:
// - a list event (DownloadList or DownloadChanges) with the next one, where only events that
//   touch neither the rows nor the selection nor the details strip stand between them (status
//   and log lines, settings, browser prompts): a DownloadList takes the place of the list
//   events before it, and DownloadChanges merge by id, the newest fields of a record winning;
// - a Progress event with the next one of the same download, where only events that leave the
//   details strip and the selection alone stand between them.
// Applying the batch leaves the window as applying every event alone would, except where a
// selected download left the list and came back within one batch: it stays selected.
class UiEventBatch {
  public:
    void add(UiEvent event);
    [[nodiscard]] bool empty() const { return events_.empty(); }
    // The events in the order to apply them; the batch is empty afterwards.
    [[nodiscard]] std::vector<UiEvent> take();

  private:
    // The DownloadChanges that later ones still merge into, kept in a form that takes a
    // merge in time of the merged event alone.
    class OpenChanges {
      public:
        explicit OpenChanges(ui_event::DownloadChanges first);
        void merge(ui_event::DownloadChanges next);
        [[nodiscard]] ui_event::DownloadChanges close();

      private:
        struct Place {
            bool added = false;
            std::size_t index = 0;
        };
        void put(DownloadRecord record, bool added);

        std::vector<std::string> removed_;
        std::unordered_set<std::string> removed_ids_;
        std::vector<std::optional<DownloadRecord>> changed_;
        // Oldest first, so that newer ones are appended.
        std::vector<std::optional<DownloadRecord>> added_;
        std::unordered_map<std::string, Place> places_;
    };

    void close_list();
    void drop(std::size_t at);

    // A dropped event leaves an empty slot.
    std::vector<std::optional<UiEvent>> events_;
    // The list event a later one may merge into, by its slot; DownloadChanges wait there in
    // `open_changes_`, their slot empty until they are closed.
    std::optional<std::size_t> open_list_;
    std::optional<OpenChanges> open_changes_;
    // By download id, the slot of the Progress event a later one of that download replaces.
    std::unordered_map<std::string, std::size_t> open_progress_;
};

// Where the forwarder thread leaves events for the UI thread: one delivery at a time is on its
// way, and it takes everything gathered until it runs, so that events arriving faster than the
// UI thread applies them merge instead of queueing up.
class UiEventMailbox {
  public:
    // Adds the event; true when no delivery is on its way, and the caller has to post one.
    [[nodiscard]] bool put(UiEvent event);
    // For the delivery: every event gathered, in order; a later put asks for a new delivery.
    [[nodiscard]] std::vector<UiEvent> take();

  private:
    std::mutex mutex_;
    UiEventBatch batch_;
    bool delivery_on_its_way_ = false;
};

}  // namespace vadm
