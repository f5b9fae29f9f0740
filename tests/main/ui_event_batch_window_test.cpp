// Events gathered into deliveries leave the real window exactly as applying them one by one
// does, at the end of every delivery: rows, cache, selection, details strip, status and log.
#include <QTest>
#include <algorithm>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bridge_fixture.hpp"
#include "main/ui_event_batch.hpp"
#include "main/ui_events.hpp"

namespace vadm::test {
namespace {

// A stream of events like the manager's: downloads come (newest first), change and go, and
// an id that went never comes back; progress, results, status and log lines in between.
class EventStream {
  public:
    // Six records are made, each inserted at the front, so the newest id, dl-5, comes first.
    explicit EventStream(unsigned seed) : random_(seed) {
        for (int i = 0; i < 6; ++i) {
            list_.insert(list_.begin(), record(fresh_id()));
        }
    }

    ui_event::DownloadList whole() const { return ui_event::DownloadList{list_}; }
    const std::vector<DownloadRecord>& list() const { return list_; }
    // Every id the stream has used: those it made and those of downloads that are gone.
    std::vector<std::string> ids() const {
        std::vector<std::string> all;
        for (int n = 0; n < made_; ++n) {
            all.push_back("dl-" + std::to_string(n));
        }
        for (int n = 0; n <= 3; ++n) {
            all.push_back("dl-gone-" + std::to_string(n));
        }
        return all;
    }

    UiEvent next() {
        // One draw in 0..99 picks the kind: 30 % progress, 40 % changes, 4 % whole list, 6 %
        // finished, 5 % failed, 8 % status, 7 % log line.
        const int kind = pick(0, 99);
        if (kind < 30) {
            return ui_event::Progress{any_id(), bytes(), 1000, static_cast<double>(bytes())};
        }
        if (kind < 70) {
            return changes();
        }
        if (kind < 74) {
            return whole();
        }
        if (kind < 80) {
            return ui_event::Finished{any_id()};
        }
        if (kind < 85) {
            return ui_event::Failed{any_id(), "Failed to go on"};
        }
        if (kind < 93) {
            return ui_event::Status{"status " + std::to_string(kind)};
        }
        return ui_event::LogLine{"line " + std::to_string(kind)};
    }

    // Public so the test draws its selections from the same generator, which keeps each seed's run
    // reproducible.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  private:
    std::string fresh_id() { return "dl-" + std::to_string(made_++); }
    std::uint64_t bytes() { return static_cast<std::uint64_t>(pick(0, 1000)); }
    std::string any_id() {
        // Now and then an id the list does not hold.
        if (list_.empty() || pick(0, 9) == 0) {
            return "dl-gone-" + std::to_string(pick(0, 3));
        }
        return list_[static_cast<std::size_t>(pick(0, static_cast<int>(list_.size()) - 1))].id;
    }
    DownloadRecord record(const std::string& id) {
        const DownloadStatus statuses[] = {DownloadStatus::Queued, DownloadStatus::Running,
                                           DownloadStatus::Paused, DownloadStatus::Completed,
                                           DownloadStatus::Failed};
        // Cancelled is never drawn; bytes and speed each come from their own draw in 0..1000,
        // against a total of 1000.
        return make_record(id, "/d/" + id + ".bin", statuses[pick(0, 4)], bytes(), 1000,
                           static_cast<double>(bytes()));
    }

    // Builds one event and updates list_ to match it: 1 in 5 removes a held record, 1 in 10
    // removes a gone id, up to two held records are rewritten, 1 in 10 changes a gone id, and 1 in
    // 3 adds one to three new records.
    ui_event::DownloadChanges changes() {
        ui_event::DownloadChanges event;
        if (!list_.empty() && pick(0, 4) == 0) {
            const auto at = list_.begin() + pick(0, static_cast<int>(list_.size()) - 1);
            event.removed.push_back(at->id);
            list_.erase(at);
        }
        if (pick(0, 9) == 0) {
            event.removed.push_back("dl-gone-" + std::to_string(pick(0, 3)));
        }
        std::vector<std::string> named;
        for (int n = pick(0, 2); n > 0 && !list_.empty(); --n) {
            DownloadRecord& r =
                list_[static_cast<std::size_t>(pick(0, static_cast<int>(list_.size()) - 1))];
            // A record is named at most once per event, so it never appears in both changed and
            // added.
            if (std::find(named.begin(), named.end(), r.id) != named.end()) {
                continue;
            }
            named.push_back(r.id);
            r = record(r.id);
            // Now and then a known record comes again as added, in place.
            (pick(0, 5) == 0 ? event.added : event.changed).push_back(r);
        }
        if (pick(0, 9) == 0) {
            event.changed.push_back(record("dl-gone-" + std::to_string(pick(0, 3))));
        }
        std::vector<DownloadRecord> fresh;
        for (int n = pick(0, 2) == 0 ? pick(1, 3) : 0; n > 0; --n) {
            // New records go in front both here and in list_, keeping newest-first order; for
            // example, making dl-6 then dl-7 gives {dl-7, dl-6}.
            fresh.insert(fresh.begin(), record(fresh_id()));
        }
        list_.insert(list_.begin(), fresh.begin(), fresh.end());
        event.added.insert(event.added.begin(), fresh.begin(), fresh.end());
        return event;
    }

    std::mt19937 random_;
    std::vector<DownloadRecord> list_;
    int made_ = 0;
};

// Everything compared between the two windows; == covers all fields, including the log, while the
// printed form omits the log to keep failure messages short.
struct Seen {
    std::vector<ui::DownloadRowData> rows;
    std::vector<std::optional<DownloadRecord>> cache;  // by the stream's ids
    std::string selected;
    float progress;
    std::string percent;
    std::string downloaded;
    std::string speed;
    std::string status;
    std::string log;

    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
        out << "rows";
        for (const ui::DownloadRowData& row : s.rows) {
            out << " " << row.id << "@" << row.percent;
        }
        out << ", cache";
        for (const std::optional<DownloadRecord>& record : s.cache) {
            if (record) {
                out << " " << record->id << "@" << record->downloaded_bytes;
            }
        }
        return out << ", selected " << s.selected << ", strip " << s.progress << " | " << s.percent
                   << " | " << s.downloaded << " | " << s.speed << ", status " << s.status;
    }
};

Seen seen(ui::MainWindow& window, const DownloadsCache& cache, const EventStream& stream) {
    std::vector<std::optional<DownloadRecord>> held;
    for (const std::string& id : stream.ids()) {
        // The cache is sampled through find over every id the stream used, since it is compared by
        // lookup, not by enumeration.
        held.push_back(cache.find(id));
    }
    return {window.get_download_rows(), std::move(held),           window.get_selected_id(),
            window.get_progress(),      window.get_percent_text(), window.get_downloaded_text(),
            window.get_speed_text(),    window.get_status_text(),  window.get_log_text()};
}

class UiEventBatchWindowTest : public BridgeTest {};

TEST_F(UiEventBatchWindowTest, DeliveriesLeaveTheWindowAsEventsOneByOneDo) {
    Result<std::shared_ptr<ui::MainWindow>> created = ui::MainWindow::create();
    ASSERT_TRUE(created.ok()) << created.error().report();
    // A second window with its own cache and prompts receives each delivery as one batch, while
    // the fixture's window receives every event separately.
    const std::shared_ptr<ui::MainWindow> batched_window = std::move(created).value();
    const auto batched_cache = std::make_shared<DownloadsCache>();
    const auto batched_prompts = std::make_shared<PendingPrompts>();

    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        EventStream stream(seed);
        // Both sides start each seed from the same whole list, which replaces whatever the
        // previous seed left in the reused windows and caches.
        apply_ui_events({stream.whole()}, weak(), cache_, prompts_);
        apply_ui_events({stream.whole()}, batched_window, batched_cache, batched_prompts);
        for (int delivery = 0; delivery < 40; ++delivery) {
            // The user selects a row now and then, between deliveries.
            if (!stream.list().empty() && stream.pick(0, 2) == 0) {
                const std::string id = stream
                                           .list()[static_cast<std::size_t>(stream.pick(
                                               0, static_cast<int>(stream.list().size()) - 1))]
                                           .id;
                // The same selection goes to both windows, so any later difference comes from how
                // events were delivered.
                window().set_selected_id(id);
                batched_window->set_selected_id(id);
            }
            UiEventBatch batch;
            for (int n = stream.pick(1, 12); n > 0; --n) {
                UiEvent event = stream.next();
                // The event is copied into the batch before it is moved into the single apply;
                // reversing these two lines would batch a moved-from event.
                batch.add(event);
                apply_ui_events({std::move(event)}, weak(), cache_, prompts_);
            }
            apply_ui_events(batch.take(), batched_window, batched_cache, batched_prompts);
            // Stops at the first divergence, with the seed and the delivery number in the trace.
            ASSERT_EQ(seen(*batched_window, *batched_cache, stream),
                      seen(window(), *cache_, stream))
                << "after delivery " << delivery;
        }
    }
}

}  // namespace
}  // namespace vadm::test
