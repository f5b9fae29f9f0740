// How manager events reach the UI thread: one closure each, in order, a list left out when a
// newer list came before the UI thread reached it.
#include "main/ui_event_poster.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vadm::test {
namespace {

// The UI thread's queue, run when the test says so; what the closures applied, as text.
class FakeUiThread {
  public:
    // Builds a poster whose first callback queues each closure and reports it accepted by
    // returning true, and whose second callback records the event as text. Both lambdas capture
    // this, so the FakeUiThread must outlive the poster it hands out.
    UiEventPoster poster() {
        return UiEventPoster(
            [this](std::function<void()> work) {
                queue_.push_back(std::move(work));
                return true;
            },
            [this](UiEvent event) { applied_.push_back(describe(event)); });
    }

    // Runs queued closures first in, first out. The front is moved out before it is popped so the
    // closure outlives its slot. Because emptiness is checked on each pass, a closure queued while
    // running is also run in the same call.
    void run() {
        while (!queue_.empty()) {
            auto work = std::move(queue_.front());
            queue_.pop_front();
            work();
        }
    }

    [[nodiscard]] const std::vector<std::string>& applied() const { return applied_; }

  private:
    // Reduces an event to comparable text. A list becomes "list" followed by its ids, so an empty
    // list gives just "list".
    static std::string describe(const UiEvent& event) {
        if (const auto* list = std::get_if<ui_event::DownloadList>(&event)) {
            std::string text = "list";
            for (const auto& record : list->downloads) {
                text += " " + record.id;
            }
            return text;
        }
        if (const auto* status = std::get_if<ui_event::Status>(&event)) {
            return "status " + status->text;
        }
        if (const auto* progress = std::get_if<ui_event::Progress>(&event)) {
            return "progress " + progress->id;
        }
        if (const auto* finished = std::get_if<ui_event::Finished>(&event)) {
            return "finished " + finished->id;
        }
        return "other";
    }

    std::deque<std::function<void()>> queue_;
    std::vector<std::string> applied_;
};

// Only the id of each record is set, because describe reads nothing else.
ui_event::DownloadList list_of(std::vector<std::string> ids) {
    ui_event::DownloadList list;
    for (auto& id : ids) {
        DownloadRecord record;
        record.id = std::move(id);
        list.downloads.push_back(std::move(record));
    }
    return list;
}

struct PostingCase {
    const char* name;
    // Each step either posts an event or ("run") lets the UI thread run what is queued.
    std::vector<std::function<UiEvent()>> steps;
    // The texts the fake UI thread should have recorded, in order.
    std::vector<std::string> applied;
};

// An empty function marks a run step. The test loop tells steps apart with if (step).
std::function<UiEvent()> run_ui() {
    return nullptr;
}

// In the second case, both lists are posted before any run. Only "list a b" appears, and the
// progress, finished and status events stay where they were posted. In the third case, a run
// between the lists lets both through.
TEST(UiEventPosterTest, AListThatANewerOneFollowsBeforeTheUiThreadCameToItIsLeftOut) {
    const PostingCase cases[] = {
        {"lists in a row",
         {[] { return UiEvent(list_of({"a"})); },
          [] {
              return UiEvent(list_of({"a", "b"}));
          },
          [] {
              return UiEvent(list_of({"a", "b", "c"}));
          }},
         {"list a b c"}},
        {"other events between keep their places",
         {[] { return UiEvent(list_of({"a"})); },
          [] {
              return UiEvent(ui_event::Progress{"a", 1, 2, 0.0});
          },
          [] {
              return UiEvent(list_of({"a", "b"}));
          },
          [] { return UiEvent(ui_event::Finished{"a"}); },
          [] { return UiEvent(ui_event::Status{"done"}); }},
         {"progress a", "list a b", "finished a", "status done"}},
        {"a list the UI thread reached is applied",
         {[] { return UiEvent(list_of({"a"})); }, run_ui(),
          [] {
              return UiEvent(list_of({"a", "b"}));
          }},
         {"list a", "list a b"}},
        {"an empty list supersedes too",
         {[] { return UiEvent(list_of({"a"})); }, [] { return UiEvent(list_of({})); }},
         {"list"}},
    };
    for (const auto& c : cases) {
        // A fresh fake thread per case, so no queue or record leaks from one case into the next.
        FakeUiThread ui;
        UiEventPoster poster = ui.poster();
        for (const auto& step : c.steps) {
            if (step) {
                EXPECT_TRUE(poster(step())) << c.name;
            } else {
                ui.run();
            }
        }
        // Drains whatever the steps left queued, so the expected texts cover every event that was
        // posted.
        ui.run();
        EXPECT_EQ(ui.applied(), c.applied) << c.name;
    }
}

}  // namespace
}  // namespace vadm::test
