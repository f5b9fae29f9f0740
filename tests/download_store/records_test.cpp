/*
 * Tests the functions that change or read a store's records. set_record_status and
 * set_record_progress change only the first record whose id matches exactly. find_record returns a
 * copy of the first match, remove_record deletes every match, and pause_interrupted_records turns
 * Running records into Paused ones with zero speed. Every record built here starts at 10 of 100
 * bytes, so a field that was left untouched is easy to check.
 */
#include "download_store/records.hpp"

#include <gtest/gtest.h>

namespace vadm {
namespace {

// The url and output are made from the id; the speed defaults to zero.
DownloadRecord record(std::string id, DownloadStatus status, double speed = 0.0) {
    DownloadRecord r;
    r.id = std::move(id);
    r.url = "https://example.test/" + r.id;
    r.output_file = "/downloads/" + r.id;
    r.status = status;
    r.downloaded_bytes = 10;
    r.total_bytes = 100;
    r.speed_bps = speed;
    return r;
}

TEST(RecordOperationsTest, StatusAndProgressChangeOnlyTheFirstMatch) {
    RecordList records = {record("dl-1", DownloadStatus::Running),
                          record("dl-2", DownloadStatus::Running),
                          record("dl-2", DownloadStatus::Running)};
    // An existing error is set so the calls below show that a status given with an error replaces
    // it and a status given with nullopt clears it.
    records[1].error = "old";
    set_record_status(records, "dl-2", DownloadStatus::Failed, "Segment 0 stalled");
    EXPECT_EQ(records[1].status, DownloadStatus::Failed);
    EXPECT_EQ(records[1].error, "Segment 0 stalled");
    // The third record has the same id but stays Running, because only the first match is changed.
    EXPECT_EQ(records[2].status, DownloadStatus::Running);
    set_record_status(records, "dl-2", DownloadStatus::Paused, std::nullopt);
    EXPECT_EQ(records[1].error, std::nullopt);

    set_record_progress(records, "dl-2", 50, 200, 12.5);
    EXPECT_EQ(records[1].downloaded_bytes, 50u);
    EXPECT_EQ(records[1].total_bytes, 200u);
    EXPECT_EQ(records[1].speed_bps, 12.5);
    EXPECT_EQ(records[2].downloaded_bytes, 10u);

    // Snapshot taken before calls with an unknown id, a differently cased id and an id with a
    // leading space, none of which may change any record.
    const auto before = records;
    set_record_status(records, "dl-9", DownloadStatus::Completed, std::nullopt);
    set_record_progress(records, "dl-9", 1, 1, 1);
    set_record_status(records, "DL-1", DownloadStatus::Completed, std::nullopt);  // exact text
    set_record_status(records, " dl-1", DownloadStatus::Completed, std::nullopt);
    EXPECT_EQ(records, before);
}

TEST(RecordOperationsTest, FindCopiesTheFirstAndRemoveTakesEvery) {
    DownloadStore store{
        {record("dl-1", DownloadStatus::Paused), record("dl-2", DownloadStatus::Paused),
         record("dl-3", DownloadStatus::Paused), record("dl-2", DownloadStatus::Failed)}};
    auto found = find_record(store.downloads, "dl-2");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->status, DownloadStatus::Paused);
    // find_record hands back a copy, so editing it leaves the stored record as it was.
    found->url = "changed";
    EXPECT_NE(store.downloads[1].url, "changed");
    EXPECT_EQ(find_record(store.downloads, "dl-4"), std::nullopt);

    // Both dl-2 records go; the others keep their order.
    remove_record(store, "dl-2");
    ASSERT_EQ(store.downloads.size(), 2u);
    EXPECT_EQ(store.downloads[0].id, "dl-1");
    EXPECT_EQ(store.downloads[1].id, "dl-3");
    // Removing an id that is absent changes nothing and reports nothing.
    remove_record(store, "dl-9");
    EXPECT_EQ(store.downloads.size(), 2u);
}

TEST(RecordOperationsTest, RecoveryPausesRunningRecordsOnly) {
    DownloadStore store{{record("dl-1", DownloadStatus::Running, 512.0),
                         record("dl-2", DownloadStatus::Paused, 7.0),
                         record("dl-3", DownloadStatus::Running, 9.0),
                         record("dl-4", DownloadStatus::Failed, 3.0)}};
    // An error on a Running record must survive being paused.
    store.downloads[2].error = "kept";
    auto expected = store;
    expected.downloads[0].status = DownloadStatus::Paused;
    expected.downloads[0].speed_bps = 0.0;
    expected.downloads[2].status = DownloadStatus::Paused;
    expected.downloads[2].speed_bps = 0.0;
    // Returns true when at least one record was changed; the second call finds nothing Running and
    // returns false with the store unchanged. Paused and Failed records keep their speeds.
    EXPECT_TRUE(pause_interrupted_records(store));
    EXPECT_EQ(store, expected);
    EXPECT_FALSE(pause_interrupted_records(store));
    EXPECT_EQ(store, expected);
}

}  // namespace
}  // namespace vadm
