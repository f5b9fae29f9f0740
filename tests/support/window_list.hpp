#pragma once

#include <string>
#include <vector>

#include "download_store/record.hpp"
#include "messages/messages.hpp"

namespace vadm::test {

// The download list as the window holds it, built from the events alone the way the window
// applies them: a DownloadList replaces everything; a DownloadChanges removes, then changes
// in place, then puts the added records in front (a record the list has already is replaced
// in place); a change of an id the list lacks is ignored. Whatever breaks the protocol (a
// change before the first whole list, a record twice in one event) is noted.
class WindowList {
  public:
    void apply(const UiEvent& event);

    [[nodiscard]] const std::vector<DownloadRecord>& records() const { return records_; }
    [[nodiscard]] const DownloadRecord* find(const std::string& id) const;
    // What broke the protocol, one line per case; empty when nothing did.
    [[nodiscard]] const std::vector<std::string>& faults() const { return faults_; }

  private:
    void apply_changes(const ui_event::DownloadChanges& changes);

    bool has_list_ = false;
    std::vector<DownloadRecord> records_;
    std::vector<std::string> faults_;
};

// The list events among `events` (DownloadList and DownloadChanges).
std::vector<UiEvent> list_events(const std::vector<UiEvent>& events);

// The records with request headers left out, as the window gets them.
std::vector<DownloadRecord> without_headers(std::vector<DownloadRecord> records);

}  // namespace vadm::test
