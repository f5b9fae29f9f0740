/*
 * Tests RecordList, an ordered list of download records that can be built from a vector, grown at
 * either end and pruned with erase_if, checking that every look-up (find by id, first_with_url,
 * any_with_output) names the same record a walk from the front would reach first. The helpers
 * build records with just the fields the look-ups read and collect ids in iteration order, which
 * is the order each look-up is judged by. Further tests check that push_front leaves existing
 * records at their addresses, that a change made in place is seen by the filters, and that a copy
 * is independent and compares equal to a vector holding the same records in the same order.
 */
#include "download_store/record_list.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vadm {
namespace {

using ::testing::ElementsAre;

// Only id, url, output and status are set; status defaults to Paused, so tests that pass the
// accept-all filter need not choose one.
DownloadRecord record(std::string id, std::string url, std::string output,
                      DownloadStatus status = DownloadStatus::Paused) {
    DownloadRecord r;
    r.id = std::move(id);
    r.url = std::move(url);
    r.output_file = std::move(output);
    r.status = status;
    return r;
}

// Uses the range-for iteration order, so the result is the front-to-back order that the look-ups
// are checked against.
std::vector<std::string> ids(const RecordList& list) {
    std::vector<std::string> found;
    for (const auto& r : list) {
        found.push_back(r.id);
    }
    return found;
}

// Accepts every record, so first_with_url and any_with_output come down to plain url and output
// matches.
bool any(const DownloadRecord&) {
    return true;
}

// The list is built in every way it can be: read in order, added in front, both mixed, and
// after removals; each time every look-up must name the record that a walk of the list from
// the front would find first.
TEST(RecordListTest, LookUpsFindWhatAWalkFromTheFrontFinds) {
    // Each step builds a list its own way and gives the id order a walk must show and the id of
    // the first record holding url u1.
    struct Step {
        const char* label;
        std::function<void(RecordList&)> build;
        std::vector<std::string> order;
        std::string first_of_u1;
    };
    const std::vector<Step> steps = {
        {"read in order",
         [](RecordList& l) {
             l = RecordList(
                 {record("a", "u1", "o1"), record("b", "u2", "o2"), record("c", "u1", "o3")});
         },
         {"a", "b", "c"},
         "a"},
        {"added in front",
         [](RecordList& l) {
             l.push_back(record("a", "u1", "o1"));
             l.push_front(record("b", "u2", "o2"));
             l.push_front(record("c", "u1", "o3"));
         },
         {"c", "b", "a"},
         "c"},
        {"a removal in the middle",
         [](RecordList& l) {
             l = RecordList(
                 {record("a", "u1", "o1"), record("x", "u1", "o1"), record("b", "u2", "o2")});
             l.push_front(record("c", "u1", "o3"));
             // x shares u1 and o1 with a and sits between a and b; once it is erased, no look-up
             // may name it, and a must be the record found for its own id.
             l.erase_if([](const DownloadRecord& r) { return r.id == "x"; });
         },
         {"c", "a", "b"},
         "c"},
        {"added in front after a removal",
         [](RecordList& l) {
             l = RecordList({record("a", "u1", "o1"), record("x", "u9", "o9")});
             // The removal comes before any insertion; b then goes in front and c at the back, so
             // the first holder of u1 is a, not c.
             l.erase_if([](const DownloadRecord& r) { return r.id == "x"; });
             l.push_front(record("b", "u2", "o2"));
             l.push_back(record("c", "u1", "o3"));
         },
         {"b", "a", "c"},
         "a"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        RecordList list;
        step.build(list);
        ASSERT_EQ(ids(list), step.order);
        for (const auto& r : list) {
            // The address must be this very record, not just one with the same id; ids are unique
            // in these lists, so it is also the walk's first match.
            const DownloadRecord* found = list.find(r.id);
            ASSERT_NE(found, nullptr) << r.id;
            EXPECT_EQ(found, &r) << r.id;
        }
        EXPECT_EQ(list.find("x"), nullptr);
        EXPECT_EQ(list.find("A"), nullptr);  // exact text
        // u1 is held by a and c; the first in list order is the one found.
        const DownloadRecord* first_u1 = list.first_with_url("u1", any);
        ASSERT_NE(first_u1, nullptr);
        EXPECT_EQ(first_u1->id, step.first_of_u1);
        // o2 belongs only to b in every step; o9 belonged only to x, which the last step erases,
        // so nothing may still report it.
        EXPECT_TRUE(list.any_with_output("o2", any));
        EXPECT_FALSE(list.any_with_output("o9", any));
        EXPECT_EQ(list.first_with_url("u9", any), nullptr);
    }
}

TEST(RecordListTest, TheFirstOfTwoRecordsWithOneIdIsTheOneFound) {
    // Two records share one id; the first in list order, with url u1, is the one found.
    RecordList list({record("dl-1", "u1", "o1"), record("dl-1", "u2", "o2")});
    ASSERT_NE(list.find("dl-1"), nullptr);
    EXPECT_EQ(list.find("dl-1")->url, "u1");
    list.push_front(record("dl-1", "u3", "o3"));
    EXPECT_EQ(list.find("dl-1")->url, "u3");
    list.erase_if([](const DownloadRecord& r) { return r.url == "u3"; });
    EXPECT_EQ(list.find("dl-1")->url, "u1");
    // erase_if returns how many records it removed: after u3 is gone, the two original dl-1
    // records remain, so the count is 2.
    EXPECT_EQ(list.erase_if([](const DownloadRecord& r) { return r.id == "dl-1"; }), 2u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.find("dl-1"), nullptr);
}

TEST(RecordListTest, TheUrlAndOutputLookUpsAskTheirFilter) {
    // All three records share url and output and differ only in status, so each result depends on
    // the filter alone.
    RecordList list({record("a", "u", "o", DownloadStatus::Cancelled),
                     record("b", "u", "o", DownloadStatus::Completed),
                     record("c", "u", "o", DownloadStatus::Running)});
    auto not_cancelled = [](const DownloadRecord& r) {
        return r.status != DownloadStatus::Cancelled;
    };
    ASSERT_NE(list.first_with_url("u", not_cancelled), nullptr);
    // a is Cancelled and rejected by the filter, so b, the next record in order, is the first
    // accepted.
    EXPECT_EQ(list.first_with_url("u", not_cancelled)->id, "b");
    auto unfinished = [](const DownloadRecord& r) {
        return r.status != DownloadStatus::Completed && r.status != DownloadStatus::Cancelled;
    };
    // c, the only Running record, is the only one the filter accepts; once c is erased no record
    // passes and the answer turns false.
    EXPECT_TRUE(list.any_with_output("o", unfinished));
    list.erase_if([](const DownloadRecord& r) { return r.id == "c"; });
    EXPECT_FALSE(list.any_with_output("o", unfinished));
    // A status changed in place is what the filter sees next.
    list.find("a")->status = DownloadStatus::Paused;
    EXPECT_TRUE(list.any_with_output("o", unfinished));
    // a is Paused now and passes not_cancelled, and being first in order it is found ahead of b
    // again.
    EXPECT_EQ(list.first_with_url("u", not_cancelled)->id, "a");
}

// A new record goes in front without moving the others: what a job holds of its record stays
// where it was, over many thousands of new records.
TEST(RecordListTest, RecordsAddedInFrontLeaveTheOthersWhereTheyAre) {
    RecordList list;
    list.push_front(record("dl-first", "u-first", "o-first"));
    // Address of the only record, taken before 10,000 further records are pushed in front of it.
    const DownloadRecord* first = &list.front();
    for (int i = 0; i < 10'000; ++i) {
        list.push_front(
            record("dl-" + std::to_string(i), "u" + std::to_string(i), "o" + std::to_string(i)));
    }
    EXPECT_EQ(&list.back(), first);
    EXPECT_EQ(list.find("dl-first"), first);
    EXPECT_EQ(list.front().id, "dl-9999");
    // Record dl-i is pushed i-th and ends at index 9999 - i, so dl-5000 sits at 4999.
    EXPECT_EQ(list.find("dl-5000"), &list[4999]);
    // dl-7 sits at 9999 - 7 = 9992; urls such as u70 or u700 are not matches, because urls are
    // compared as whole strings.
    EXPECT_EQ(list.first_with_url("u7", any), &list[9992]);
}

TEST(RecordListTest, ComparesAndCopiesAsItsRecordsInOrder) {
    const std::vector<DownloadRecord> records = {record("a", "u1", "o1"), record("b", "u2", "o2")};
    RecordList list(records);
    // A RecordList compares equal to a vector holding the same records in the same order.
    EXPECT_EQ(list, records);
    EXPECT_EQ(list.to_vector(), records);
    // The copy is changed after it is made; the original must keep only a and b.
    RecordList copy = list;
    copy.push_front(record("c", "u3", "o3"));
    EXPECT_NE(copy, list);
    EXPECT_EQ(copy.find("a")->url, "u1");
    EXPECT_EQ(list.find("c"), nullptr);
    EXPECT_THAT(ids(copy), ElementsAre("c", "a", "b"));
}

}  // namespace
}  // namespace vadm
