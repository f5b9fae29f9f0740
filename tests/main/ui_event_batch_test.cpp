// Events gathered for one delivery to the UI thread: which of them merge and which stay apart.
#include "main/ui_event_batch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vadm {
namespace {

// Only the id and the byte count vary, which is enough for describe to tell two versions of a
// record apart.
DownloadRecord at(const std::string& id, std::uint64_t bytes) {
    DownloadRecord r;
    r.id = id;
    r.downloaded_bytes = bytes;
    r.total_bytes = 100;
    return r;
}

// Builds a DownloadChanges from removed ids, changed records and added records, in that field
// order.
ui_event::DownloadChanges changes(std::vector<std::string> removed,
                                  std::vector<DownloadRecord> changed,
                                  std::vector<DownloadRecord> added) {
    return {std::move(removed), std::move(changed), std::move(added)};
}

// Joins records as "id@bytes" with commas; for example, a at 5 and b at 0 give "a@5,b@0".
std::string records(const std::vector<DownloadRecord>& list) {
    std::string out;
    for (const DownloadRecord& r : list) {
        out += (out.empty() ? "" : ",") + r.id + "@" + std::to_string(r.downloaded_bytes);
    }
    return out;
}

// One line per event, such as "changes -a ~b@2 +c@0" or "progress a 5".
std::string describe(const UiEvent& event) {
    // One overload per event alternative; std::visit does not compile if an alternative lacks one,
    // so any new event kind must be described here too.
    struct Describe {
        std::string operator()(const ui_event::Status& e) { return "status " + e.text; }
        std::string operator()(const ui_event::LogLine& e) { return "log " + e.text; }
        std::string operator()(const ui_event::Progress& e) {
            return "progress " + e.id + " " + std::to_string(e.downloaded_bytes);
        }
        std::string operator()(const ui_event::DownloadList& e) {
            return "list " + records(e.downloads);
        }
        std::string operator()(const ui_event::Settings&) { return "settings"; }
        std::string operator()(const ui_event::BrowserPrompt& e) { return "prompt " + e.prompt_id; }
        std::string operator()(const ui_event::Finished& e) { return "finished " + e.id; }
        std::string operator()(const ui_event::Failed& e) { return "failed " + e.id; }
        // Sections print in the order removed, changed, added; empty sections are left out, so an
        // empty event prints just "changes".
        std::string operator()(const ui_event::DownloadChanges& e) {
            std::string out = "changes";
            if (!e.removed.empty()) {
                out += " -";
                for (std::size_t i = 0; i < e.removed.size(); ++i) {
                    out += (i == 0 ? "" : ",") + e.removed[i];
                }
            }
            if (!e.changed.empty()) {
                out += " ~" + records(e.changed);
            }
            if (!e.added.empty()) {
                out += " +" + records(e.added);
            }
            return out;
        }
    };
    return std::visit(Describe{}, event);
}

TEST(UiEventBatch, MergesWhatALaterEventOverwritesAndKeepsTheRestApart) {
    struct Case {
        const char* what;
        std::vector<UiEvent> events;
        std::vector<std::string> delivered;
    };
    const ui_event::Status status{"s"};
    const ui_event::Progress progress_a1{"a", 1, 100, 0.0};
    const ui_event::Progress progress_a2{"a", 2, 100, 0.0};
    const ui_event::Progress progress_b1{"b", 1, 100, 0.0};
    const Case cases[] = {
        {"changes merge by id, newest fields winning",
         {changes({}, {}, {at("a", 0)}), changes({}, {at("a", 5)}, {}),
          changes({}, {}, {at("b", 0)})},
         {"changes +b@0,a@5"}},
        {"new records of later changes go on top of earlier new ones",
         {changes({}, {}, {at("b", 0), at("a", 0)}), changes({}, {}, {at("d", 0), at("c", 0)})},
         {"changes +d@0,c@0,b@0,a@0"}},
        {"status, log, settings and prompts do not keep list events apart",
         {changes({}, {}, {at("a", 1)}), status, ui_event::LogLine{"l"},
          ui_event::Settings{Config{}},
          ui_event::BrowserPrompt{"p", "u", std::nullopt, std::nullopt, std::nullopt, {}},
          changes({}, {at("a", 2)}, {})},
         {"changes +a@2", "status s", "log l", "settings", "prompt p"}},
        {"progress keeps list events apart",
         {changes({}, {at("a", 1)}, {}), progress_a1, changes({}, {at("a", 2)}, {})},
         {"changes ~a@1", "progress a 1", "changes ~a@2"}},
        {"finished keeps list events apart",
         {changes({}, {at("a", 1)}, {}), ui_event::Finished{"a"}, changes({}, {at("a", 2)}, {})},
         {"changes ~a@1", "finished a", "changes ~a@2"}},
        {"failed keeps list events apart",
         {changes({}, {at("a", 1)}, {}), ui_event::Failed{"a", "e"}, changes({}, {at("a", 2)}, {})},
         {"changes ~a@1", "failed a", "changes ~a@2"}},
        {"a whole list replaces the list events before it",
         {changes({}, {}, {at("a", 1)}), ui_event::LogLine{"l"},
          ui_event::DownloadList{{at("a", 2), at("b", 0)}}, ui_event::DownloadList{{at("a", 3)}}},
         {"log l", "list a@3"}},
        {"changes after a whole list stay apart",
         {ui_event::DownloadList{{at("a", 1)}}, changes({}, {at("a", 3)}, {})},
         {"list a@1", "changes ~a@3"}},
        {"a removal drops the earlier changes of its id",
         {changes({}, {at("a", 1)}, {at("b", 1)}), changes({"a", "b"}, {}, {})},
         {"changes -a,b"}},
        {"a resend of an added record takes its place",
         {changes({}, {}, {at("a", 1)}), changes({}, {}, {at("b", 1)}),
          changes({}, {}, {at("a", 2)})},
         {"changes +b@1,a@2"}},
        {"a resend of a changed record takes its place",
         {changes({}, {at("a", 1)}, {}), changes({}, {}, {at("a", 2)})},
         {"changes ~a@2"}},
        {"a change after the removal is dropped",
         {changes({"a"}, {}, {}), changes({}, {at("a", 2)}, {})},
         {"changes -a"}},
        {"removed and added again",
         {changes({"a"}, {}, {}), changes({}, {}, {at("a", 2)})},
         {"changes -a +a@2"}},
        {"removed, changed in vain and added again",
         {changes({"a"}, {}, {}), changes({}, {at("a", 1)}, {}), changes({}, {}, {at("a", 2)})},
         {"changes -a +a@2"}},
        {"a removal named twice is named once",
         {changes({"a"}, {}, {}), changes({"a", "b"}, {}, {})},
         {"changes -a,b"}},
        {"progress of one download merges past others and past failures",
         {progress_a1, progress_b1, status, ui_event::Failed{"b", "e"}, progress_a2},
         {"progress b 1", "status s", "failed b", "progress a 2"}},
        {"finished keeps progress apart",
         {progress_a1, ui_event::Finished{"a"}, progress_a2},
         {"progress a 1", "finished a", "progress a 2"}},
        {"a list event keeps progress apart",
         {progress_a1, changes({}, {at("b", 1)}, {}), progress_a2},
         {"progress a 1", "changes ~b@1", "progress a 2"}},
        {"nothing else merges",
         {status, status, ui_event::Finished{"a"}, ui_event::Finished{"a"}},
         {"status s", "status s", "finished a", "finished a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh batch per case, so no case sees another's events.
        UiEventBatch batch;
        for (const UiEvent& event : c.events) {
            batch.add(event);
        }
        EXPECT_FALSE(batch.empty());
        std::vector<std::string> delivered;
        for (const UiEvent& event : batch.take()) {
            delivered.push_back(describe(event));
        }
        EXPECT_EQ(delivered, c.delivered);
        EXPECT_TRUE(batch.empty());
        // take empties the batch, so a second take returns nothing.
        EXPECT_TRUE(batch.take().empty());
    }
}

TEST(UiEventMailbox, AsksForOneDeliveryUntilItIsTaken) {
    UiEventMailbox mailbox;
    // put reports true only for the first event after the mailbox was empty or taken; later puts
    // just queue behind it.
    EXPECT_TRUE(mailbox.put(ui_event::Status{"one"}));
    EXPECT_FALSE(mailbox.put(ui_event::Status{"two"}));
    std::vector<UiEvent> delivered = mailbox.take();
    // take returns every queued event in arrival order.
    ASSERT_EQ(delivered.size(), 2U);
    EXPECT_EQ(describe(delivered[1]), "status two");
    EXPECT_TRUE(mailbox.take().empty());
    // After a take, the next put reports true again.
    EXPECT_TRUE(mailbox.put(ui_event::Status{"three"}));
}

}  // namespace
}  // namespace vadm
