/*
 * Tests the resume metadata: its JSON text, the checks a stored file must pass before its progress
 * is continued, progress recording, and saving through a temporary file. serialize_resume_metadata
 * and parse_resume_metadata are plain functions, while load_resume_metadata, save_resume_metadata
 * and ResumeFile::save are tasks run to completion on the fixture's runtime. A ResumeFile joins a
 * metadata path to a shared rt::AsyncMutex<ResumeMetadata>. Workers change the metadata under its
 * lock and call save, which writes a copy taken only once that save's turn comes, so a newer state
 * is never followed on disk by an older one.
 */
#include "resume/resume_metadata.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "resume/resume_file.hpp"
#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"
#include "runtime/time.hpp"
#include "support/temp_dir.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 3145728-byte download in 2097152-byte chunks. Segment 0 covers bytes 0..2097151 with 1024 of
// them done, and segment 1 covers the remaining 1048576 bytes, 2097152..3145727, all done and
// marked complete. The segment fields are id, start, end (inclusive), downloaded and complete.
ResumeMetadata two_segments() {
    return ResumeMetadata{"https://example.test/file.bin",
                          "/downloads/file.bin",
                          3145728,
                          2097152,
                          {{0, 0, 2097151, 1024, false}, {1, 2097152, 3145727, 1048576, true}}};
}

// The exact text serialize_resume_metadata gives for two_segments: a two-space indent, keys in
// field order and no newline after the closing brace.
const char* const two_segments_text = R"({
  "url": "https://example.test/file.bin",
  "output_file": "/downloads/file.bin",
  "file_size": 3145728,
  "chunk_size_bytes": 2097152,
  "segments": [
    {
      "id": 0,
      "start": 0,
      "end": 2097151,
      "downloaded": 1024,
      "complete": false
    },
    {
      "id": 1,
      "start": 2097152,
      "end": 3145727,
      "downloaded": 1048576,
      "complete": true
    }
  ]
})";

TEST(ResumeMetadataTextTest, WrittenPrettyInFieldOrderWithoutFinalNewline) {
    auto text = serialize_resume_metadata(two_segments());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, two_segments_text);

    // An empty segment list is printed as [] on a single line.
    ResumeMetadata empty{"u", "o", 0, 1, {}};
    EXPECT_EQ(serialize_resume_metadata(empty).value(),
              "{\n  \"url\": \"u\",\n  \"output_file\": \"o\",\n  \"file_size\": 0,\n"
              "  \"chunk_size_bytes\": 1,\n  \"segments\": []\n}");

    // Texts are escaped as JSON asks; UTF-8 stays as it is.
    ResumeMetadata odd{
        "https://example.test/a\"b\\c\td\x01\xC3\xA9", "/d/\xC3\xBC\n.bin", 1, 1, {}};
    EXPECT_EQ(serialize_resume_metadata(odd).value(),
              "{\n  \"url\": \"https://example.test/a\\\"b\\\\c\\td\\u0001\xC3\xA9\",\n"
              "  \"output_file\": \"/d/\xC3\xBC\\n.bin\",\n  \"file_size\": 1,\n"
              "  \"chunk_size_bytes\": 1,\n  \"segments\": []\n}");

    // A URL ending in a lone lead byte is not valid UTF-8, so the JSON writer cannot dump it and
    // serializing fails with this message.
    ResumeMetadata bad = two_segments();
    bad.url = "https://example.test/\xC3";
    auto failed = serialize_resume_metadata(bad);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "Failed to serialize resume metadata");
}

TEST(ResumeMetadataTextTest, ReadsBackWhatItWrites) {
    auto parsed = parse_resume_metadata(two_segments_text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().report();
    EXPECT_EQ(*parsed, two_segments());

    // Keys in another order and unknown keys are fine.
    auto reordered = parse_resume_metadata(
        R"({"segments": [{"complete": true, "downloaded": 5, "end": 9, "start": 0, "id": 7,
            "extra": [1]}], "file_size": 10, "extra": {"a": 1}, "chunk_size_bytes": 4,
            "output_file": "o", "url": "u"})");
    ASSERT_TRUE(reordered.ok()) << reordered.error().report();
    // The segment id is taken as written, 7, and not from the segment's position in the array.
    EXPECT_EQ(*reordered, (ResumeMetadata{"u", "o", 10, 4, {{7, 0, 9, 5, true}}}));
}

TEST(ResumeMetadataTextTest, AValidatorIsWrittenAfterTheFiveKeysAndReadBack) {
    // Dropping the last two characters, "\n}", leaves the text ending just after the segments
    // array, so appending a case's text continues the same object with the validator key.
    const std::string five(two_segments_text, std::string(two_segments_text).size() - 2);
    struct Case {
        FileValidator validator;
        std::string text;  // what follows the five keys
    };
    // The validator is an object holding a header, ETag or Last-Modified, and a value whose quotes
    // and backslashes are escaped like any JSON string.
    const Case cases[] = {
        {{FileValidator::Kind::ETag, "\"v1\""},
         ",\n  \"validator\": {\n    \"header\": \"ETag\",\n    \"value\": \"\\\"v1\\\"\"\n  }\n}"},
        {{FileValidator::Kind::ETag, "W/\"a\\b\""},
         ",\n  \"validator\": {\n    \"header\": \"ETag\",\n    \"value\": "
         "\"W/\\\"a\\\\b\\\"\"\n  }\n}"},
        {{FileValidator::Kind::LastModified, "Tue, 14 Nov 2023 22:13:20 GMT"},
         ",\n  \"validator\": {\n    \"header\": \"Last-Modified\",\n    \"value\": "
         "\"Tue, 14 Nov 2023 22:13:20 GMT\"\n  }\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validator.value);
        ResumeMetadata metadata = two_segments();
        metadata.validator = c.validator;
        auto text = serialize_resume_metadata(metadata);
        ASSERT_TRUE(text.ok());
        EXPECT_EQ(*text, five + c.text);
        auto parsed = parse_resume_metadata(*text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().report();
        EXPECT_EQ(*parsed, metadata);
    }
    // A file without the key has none; unknown keys beside it are still ignored.
    EXPECT_EQ(parse_resume_metadata(two_segments_text).value().validator, std::nullopt);
    // Key order inside the validator does not matter, and its unknown key since is dropped.
    auto extra = parse_resume_metadata(
        R"({"url": "u", "output_file": "o", "file_size": 1, "chunk_size_bytes": 1, "segments": [],
            "validator": {"value": "x", "header": "ETag", "since": 3}, "later": 1})");
    ASSERT_TRUE(extra.ok()) << extra.error().report();
    EXPECT_EQ(extra->validator, (FileValidator{FileValidator::Kind::ETag, "x"}));
}

TEST(ResumeMetadataTextTest, RefusesWhatIsNotAComplete) {
    const std::string segment =
        R"({"id": 0, "start": 0, "end": 9, "downloaded": 0, "complete": false})";
    // document builds a valid file around a segment list. extra is placed before segments so that
    // a case can add a top-level key or repeat one.
    auto document = [](const std::string& segments, const std::string& extra = "") {
        return R"({"url": "u", "output_file": "o", "file_size": 10, "chunk_size_bytes": 4, )" +
               extra + R"("segments": [)" + segments + "]}";
    };
    // The base document parses, so each case below fails only through what it changes.
    ASSERT_TRUE(parse_resume_metadata(document(segment)).ok());
    // Duplicate keys at either level are refused. Sizes must be non-negative integers that fit in
    // 64 bits, and 18446744073709551616 is one past that range. A validator, when present, must be
    // a single object with an exact-case header and a string value.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not JSON", "resume me"},
        {"an array", "[]"},
        {"trailing text", document(segment) + " x"},
        {"no url",
         R"({"output_file": "o", "file_size": 1, "chunk_size_bytes": 1, "segments": []})"},
        {"no segments",
         R"({"url": "u", "output_file": "o", "file_size": 1, "chunk_size_bytes": 1})"},
        {"segment without complete",
         document(R"({"id": 0, "start": 0, "end": 9, "downloaded": 0})")},
        {"segment without id",
         document(R"({"start": 0, "end": 9, "downloaded": 0, "complete": false})")},
        {"duplicate top-level key", document(segment, R"("file_size": 10, )")},
        {"duplicate segment key",
         document(
             R"({"id": 0, "id": 1, "start": 0, "end": 9, "downloaded": 0, "complete": false})")},
        {"negative size",
         R"({"url": "u", "output_file": "o", "file_size": -1, "chunk_size_bytes": 1, "segments": []})"},
        {"fractional size",
         R"({"url": "u", "output_file": "o", "file_size": 1.0, "chunk_size_bytes": 1, "segments": []})"},
        {"size too large",
         R"({"url": "u", "output_file": "o", "file_size": 18446744073709551616, "chunk_size_bytes": 1, "segments": []})"},
        {"complete as a number",
         document(R"({"id": 0, "start": 0, "end": 9, "downloaded": 0, "complete": 1})")},
        {"url as null",
         R"({"url": null, "output_file": "o", "file_size": 1, "chunk_size_bytes": 1, "segments": []})"},
        {"segments as an object",
         R"({"url": "u", "output_file": "o", "file_size": 1, "chunk_size_bytes": 1, "segments": {}})"},
        {"validator as a string", document(segment, R"("validator": "\"v1\"", )")},
        {"validator as null", document(segment, R"("validator": null, )")},
        {"validator of another header",
         document(segment, R"("validator": {"header": "Date", "value": "x"}, )")},
        {"validator header in other case",
         document(segment, R"("validator": {"header": "etag", "value": "x"}, )")},
        {"validator without a value", document(segment, R"("validator": {"header": "ETag"}, )")},
        {"validator without a header", document(segment, R"("validator": {"value": "x"}, )")},
        {"validator value as a number",
         document(segment, R"("validator": {"header": "ETag", "value": 1}, )")},
        {"validator given twice",
         document(segment, R"("validator": {"header": "ETag", "value": "x"}, )"
                           R"("validator": {"header": "ETag", "value": "x"}, )")},
    };
    for (const auto& [name, text] : cases) {
        EXPECT_FALSE(parse_resume_metadata(text).ok()) << name;
    }
}

TEST(ResumeSegmentTest, CompletenessAndLength) {
    // The length counts both ends, so 10..19 is 10 bytes and 5..5 is one.
    EXPECT_EQ(segment_length({0, 10, 19, 0, false}), 10u);
    EXPECT_EQ(segment_length({0, 5, 5, 0, false}), 1u);
    EXPECT_EQ(segment_length({0, 6, 5, 0, false}), 0u);  // a malformed file's segment
    // Here end minus start plus one would overflow to 0, yet the length comes out as UINT64_MAX.
    EXPECT_EQ(segment_length({0, 0, UINT64_MAX, 0, false}), UINT64_MAX);
    // A segment is complete when its flag is set or when downloaded reaches its length: 9 of 10 is
    // not complete, while 10 or 25 is.
    EXPECT_FALSE(segment_is_complete({0, 10, 19, 9, false}));
    EXPECT_TRUE(segment_is_complete({0, 10, 19, 10, false}));
    EXPECT_TRUE(segment_is_complete({0, 10, 19, 25, false}));  // more than its length
    EXPECT_TRUE(segment_is_complete({0, 10, 19, 0, true}));
}

TEST(ResumeMetadataPathTest, AppendsTheSuffixToTheOutputText) {
    // .vdm.json is added to the text as it stands, so a Windows-style path keeps its backslashes.
    EXPECT_EQ(metadata_path_for("D:\\files\\setup.exe"), "D:\\files\\setup.exe.vdm.json");
    EXPECT_EQ(metadata_path_for("/srv/a b.iso"), "/srv/a b.iso.vdm.json");
}

class ResumeFileTest : public ::testing::Test {
  protected:
    // The output file lies in the test's own folder, and its metadata path is derived the same way
    // as in the tests above.
    std::string output() const { return (dir_ / "file.bin").string(); }
    std::string metadata_path() const { return metadata_path_for(output()); }

    template <class T>
    T run(rt::Task<T> task) {
        // Blocks the test thread until the task has ended and returns its value.
        return runtime_.block_on(std::move(task));
    }

    // Compares the stored metadata with the fixture's output path and the given URL and size,
    // passing no probed validator.
    Result<std::optional<ResumeMetadata>> load(const std::string& url, std::uint64_t size) {
        return run(load_resume_metadata(metadata_path(), url, output(), size));
    }

    // A 10485760-byte download in 4194304-byte chunks: three segments, the last only 2097152 bytes
    // long (8388608..10485759), and none with any bytes downloaded.
    ResumeMetadata plan() const {
        return ResumeMetadata{"https://example.test/file.bin",
                              output(),
                              10485760,
                              4194304,
                              {{0, 0, 4194303, 0, false},
                               {1, 4194304, 8388607, 0, false},
                               {2, 8388608, 10485759, 0, false}}};
    }

    test::TempDir dir_;
    rt::Runtime runtime_{4};
};

TEST_F(ResumeFileTest, ExistsOnlyWithAnEntryAtTheMetadataPath) {
    // Only an entry at the metadata path counts: neither the output file nor the metadata's
    // content matters.
    EXPECT_FALSE(resume_metadata_exists(output()));
    test::write_file(output(), "partial");
    EXPECT_FALSE(resume_metadata_exists(output()));
    test::write_file(metadata_path(), "not even JSON");
    EXPECT_TRUE(resume_metadata_exists(output()));
}

TEST_F(ResumeFileTest, LoadsOnlyMetadataOfTheSameDownload) {
    // A missing metadata file is no error: the load succeeds with no value.
    EXPECT_FALSE(load(plan().url, plan().file_size).value().has_value());  // no file

    ResumeMetadata saved = plan();
    saved.chunk_size_bytes = 1048576;  // settings changed since: the old plan still stands
    saved.segments[1].downloaded = 77;
    ASSERT_TRUE(run(save_resume_metadata(metadata_path(), saved)).ok());

    testing::internal::CaptureStdout();
    auto same = load(plan().url, plan().file_size);
    // A matching file is loaded without printing anything.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value(), saved);

    struct Case {
        const char* name;
        std::string url;
        std::string output;
        std::uint64_t size;
    };
    // The URL is compared byte for byte, so a host in other case is another download. Each
    // mismatch prints one line and still succeeds, with no value.
    const std::vector<Case> others = {
        {"other URL", plan().url + "?v=2", output(), plan().file_size},
        {"URL in other case", "https://EXAMPLE.test/file.bin", output(), plan().file_size},
        {"other output", plan().url, output() + "2", plan().file_size},
        {"other size", plan().url, output(), plan().file_size + 1},
    };
    for (const auto& c : others) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        auto loaded = run(load_resume_metadata(metadata_path(), c.url, c.output, c.size));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Existing metadata does not match this download. Starting fresh.\n");
        ASSERT_TRUE(loaded.ok());
        EXPECT_FALSE(loaded.value().has_value());
    }
}

TEST_F(ResumeFileTest, StoredProgressIsContinuedOnlyForTheVersionItWasFetchedFrom) {
    using Kind = FileValidator::Kind;
    const FileValidator v1{Kind::ETag, "\"v1\""};
    const FileValidator v2{Kind::ETag, "\"v2\""};
    const FileValidator date{Kind::LastModified, "Tue, 14 Nov 2023 22:13:20 GMT"};
    const FileValidator date_as_etag{Kind::ETag, date.value};
    struct Case {
        const char* name;
        std::optional<FileValidator> stored;
        std::optional<FileValidator> probed;
        bool continued;
    };
    // Progress is continued only when the stored validator has both the same header kind and the
    // same value as the probed one. A stored validator with nothing probed is a mismatch.
    const Case cases[] = {
        {"same ETag", v1, v1, true},
        {"same date", date, date, true},
        {"other ETag", v1, v2, false},
        {"same text, other header", date, date_as_etag, false},
        {"ETag stored, date probed", v1, date, false},
        {"probe saw none", v1, std::nullopt, false},
        // A file without a validator matches any probe.
        {"none stored", std::nullopt, v1, true},
        {"none on either side", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResumeMetadata saved = plan();
        // Some progress is stored so that a continued load can be told apart, since it must equal
        // what was saved.
        saved.segments[0].downloaded = 1000;
        saved.validator = c.stored;
        ASSERT_TRUE(run(save_resume_metadata(metadata_path(), saved)).ok());
        testing::internal::CaptureStdout();
        auto loaded = run(
            load_resume_metadata(metadata_path(), saved.url, output(), saved.file_size, c.probed));
        const std::string lines = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded.ok());
        if (c.continued) {
            EXPECT_EQ(loaded.value(), saved);
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_FALSE(loaded.value().has_value());
            EXPECT_EQ(lines, "Existing metadata does not match this download. Starting fresh.\n");
        }
    }
}

TEST_F(ResumeFileTest, AStoredPlanOfMoreSegmentsThanAPlanMayHaveIsReplaced) {
    // The same download, split into 1-byte segments: the bound is allowed, one more is not.
    for (const std::size_t count : {kMaxPlanSegments, kMaxPlanSegments + 1}) {
        SCOPED_TRACE(count);
        // Setting file_size to count lets count 1-byte segments cover the whole file, so the two
        // rounds differ only in the number of segments.
        ResumeMetadata saved = plan();
        saved.file_size = count;
        saved.segments.clear();
        for (std::uint64_t i = 0; i < count; ++i) {
            saved.segments.push_back({i, i, i, 0, false});
        }
        ASSERT_TRUE(run(save_resume_metadata(metadata_path(), saved)).ok());
        testing::internal::CaptureStdout();
        auto loaded = load(saved.url, saved.file_size);
        const std::string lines = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(loaded.ok());
        if (count == kMaxPlanSegments) {
            EXPECT_EQ(loaded.value(), saved);
            EXPECT_EQ(lines, "");
        } else {
            EXPECT_FALSE(loaded.value().has_value());
            EXPECT_EQ(lines, "Existing metadata has too many segments. Starting fresh.\n");
        }
    }
}

TEST_F(ResumeFileTest, UnreadableFilesFailWithTheirTexts) {
    // Each text fails at the JSON stage: empty, cut short, an array, or a segment without
    // complete. The error puts this line above the JSON reader's own.
    const std::string prefix_parse = "Failed to parse metadata file: " + metadata_path();
    for (const std::string text : {"", "{", "[1, 2]",
                                   R"({"url": "u", "output_file": "o", "file_size": 1,
                                       "chunk_size_bytes": 1, "segments": [{"id": 0,
                                       "start": 0, "end": 0, "downloaded": 0}]})"}) {
        test::write_file(metadata_path(), text);
        auto loaded = load(plan().url, plan().file_size);
        ASSERT_FALSE(loaded.ok()) << text;
        EXPECT_EQ(loaded.error().message(), prefix_parse);
        EXPECT_GE(loaded.error().chain().size(), 2u);  // the JSON reader's error below
    }

    // Bytes that are not UTF-8 are refused while the file is read, before any JSON parsing, hence
    // the read message.
    test::write_file(metadata_path(), "{\"url\": \"\xFF\"}");
    auto not_utf8 = load(plan().url, plan().file_size);
    ASSERT_FALSE(not_utf8.ok());
    EXPECT_EQ(not_utf8.error().message(), "Failed to read metadata file: " + metadata_path());

    fs::remove(metadata_path());
    // A folder at the metadata path fails at reading rather than at opening.
    fs::create_directory(metadata_path());
    auto folder = load(plan().url, plan().file_size);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Failed to read metadata file: " + metadata_path());

    fs::remove(metadata_path());
    fs::create_symlink(metadata_path(), metadata_path());  // a loop: there, but cannot be opened
    auto loop = load(plan().url, plan().file_size);
    ASSERT_FALSE(loop.ok());
    EXPECT_EQ(loop.error().message(), "Failed to open metadata file: " + metadata_path());
}

TEST_F(ResumeFileTest, SaveReplacesThroughTheTemporaryFile) {
    test::write_file(metadata_path() + ".tmp", std::string(100000, 'x'));  // a stale one
    ASSERT_TRUE(run(save_resume_metadata(metadata_path(), plan())).ok());
    // The file equals the new text exactly although the stale temporary was longer. No .tmp
    // remains, and the folder holds one entry, so the temporary was renamed into place.
    EXPECT_EQ(test::read_file(metadata_path()), serialize_resume_metadata(plan()).value());
    EXPECT_FALSE(fs::exists(metadata_path() + ".tmp"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
}

TEST_F(ResumeFileTest, SaveFailuresNameTheirStepAndKeepThePreviousFile) {
    ASSERT_TRUE(run(save_resume_metadata(metadata_path(), plan())).ok());
    const std::string previous = test::read_file(metadata_path());
    ResumeMetadata next = plan();
    next.segments[0].downloaded = 5;
    const std::string temporary = metadata_path() + ".tmp";

    // Each failure below is forced at one step: a folder at the temporary path for creating it,
    // /dev/full for writing it, and a non-empty folder at the target for the replace.
    fs::create_directory(temporary);
    auto create = run(save_resume_metadata(metadata_path(), next));
    ASSERT_FALSE(create.ok());
    EXPECT_EQ(create.error().message(), "Failed to create temporary metadata file: " + temporary);
    fs::remove(temporary);

    fs::create_symlink("/dev/full", temporary);
    auto write = run(save_resume_metadata(metadata_path(), next));
    ASSERT_FALSE(write.ok());
    EXPECT_EQ(write.error().message(), "Failed to write metadata file: " + temporary);
    EXPECT_EQ(write.error().chain().back(), "No space left on device");
    fs::remove(temporary);
    // The failed saves left the earlier saved file untouched.
    EXPECT_EQ(test::read_file(metadata_path()), previous);

    // A separate target lets the replace fail without touching the metadata file saved above.
    const std::string elsewhere = (dir_ / "folder.bin.vdm.json").string();
    fs::create_directories(fs::path(elsewhere) / "inside");
    auto replace = run(save_resume_metadata(elsewhere, next));
    ASSERT_FALSE(replace.ok());
    EXPECT_EQ(replace.error().message(), "Failed to replace metadata file: " + elsewhere);
    // The temporary file of a failed save stays; the next save overwrites it.
    EXPECT_TRUE(fs::exists(elsewhere + ".tmp"));
}

TEST_F(ResumeFileTest, ChunksAreRecordedUpToTheSegmentsLength) {
    ResumeMetadata metadata = plan();
    // Progress adds up: 1000 and then 2000 make 3000 of segment 2's 2097152 bytes.
    ASSERT_TRUE(record_segment_progress(metadata, 2, 1000).ok());
    ASSERT_TRUE(record_segment_progress(metadata, 2, 2000).ok());
    EXPECT_EQ(metadata.segments[2].downloaded, 3000u);
    EXPECT_FALSE(metadata.segments[2].complete);

    // Past the end: the length, not the sum, and complete.
    ASSERT_TRUE(record_segment_progress(metadata, 2, 2097152).ok());
    // 3000 plus 2097152 would go past the segment's 2097152 bytes, so downloaded stops at the
    // length and the segment becomes complete.
    EXPECT_EQ(metadata.segments[2].downloaded, 2097152u);
    EXPECT_TRUE(metadata.segments[2].complete);
    metadata.segments[1].downloaded = 5;
    ASSERT_TRUE(record_segment_progress(metadata, 1, UINT64_MAX).ok());
    // Adding UINT64_MAX to 5 does not wrap: the result is capped at segment 1's length, 4194304.
    EXPECT_EQ(metadata.segments[1].downloaded, 4194304u);
    EXPECT_TRUE(metadata.segments[1].complete);

    // No segment has id 9. The call fails, and segment 0 is checked to be unchanged.
    auto missing = record_segment_progress(metadata, 9, 1);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Segment missing from metadata");
    EXPECT_EQ(metadata.segments[0], plan().segments[0]);
}

TEST_F(ResumeFileTest, FinishingASegmentCountsWhatWasNotRecordedAndTheNextSaveWritesIt) {
    // The ResumeFile saves to the metadata path from the metadata shared through the mutex, which
    // the test changes directly under its lock.
    auto file = std::make_shared<ResumeFile>(
        metadata_path(), std::make_shared<rt::AsyncMutex<ResumeMetadata>>(plan()));
    run([](ResumeFile& saver) -> rt::Task<void> {
        auto lock = saver.metadata()->lock();
        auto guard = co_await std::move(lock);
        guard->segments[1].downloaded = 1000;
    }(*file));
    auto finished = run(record_segment_complete(file->metadata(), 1));
    ASSERT_TRUE(finished.ok());
    // The segment is 4194304 bytes long and 1000 were already recorded, so 4193304 more are
    // counted and downloaded is raised to the full length.
    EXPECT_EQ(finished.value(), 4194304u - 1000u);
    // Nothing reaches the disk until the download's next save.
    EXPECT_FALSE(fs::exists(metadata_path()));
    ASSERT_TRUE(run(file->save()).ok());
    ResumeMetadata expected = plan();
    expected.segments[1].downloaded = 4194304;
    expected.segments[1].complete = true;
    EXPECT_EQ(parse_resume_metadata(test::read_file(metadata_path())).value(), expected);

    // Finishing it again adds nothing.
    auto again = run(record_segment_complete(file->metadata(), 1));
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), 0u);

    auto missing = run(record_segment_complete(file->metadata(), 3));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "Segment missing from metadata");
}

// Many tasks change the metadata and save, as segment workers do. However the saves
// interleave, the file ends with the last state: no save writes a copy older than the one
// written before it.
TEST_F(ResumeFileTest, ConcurrentSavesEndWithTheNewestCopy) {
    // Twenty rounds give the three workers' saves many chances to interleave in different ways.
    for (int round = 0; round < 20; ++round) {
        auto file = std::make_shared<ResumeFile>(
            metadata_path(), std::make_shared<rt::AsyncMutex<ResumeMetadata>>(plan()));
        std::vector<rt::TaskHandle<Result<void>>> workers;
        // Worker w owns segment w and adds one byte ten times, saving after each, so every segment
        // ends at 10 only if the last save written holds all thirty changes.
        for (std::uint64_t w = 0; w < 3; ++w) {
            workers.push_back(rt::spawn(
                runtime_.executor(),
                [](ResumeFile& saver, std::uint64_t id) -> rt::Task<Result<void>> {
                    for (int i = 0; i < 10; ++i) {
                        {
                            auto lock = saver.metadata()->lock();
                            auto guard = co_await std::move(lock);
                            if (auto added = record_segment_progress(*guard, id, 1); !added) {
                                co_return added;
                            }
                        }
                        auto save = saver.save();
                        auto saved = co_await std::move(save);
                        if (!saved.ok()) {
                            co_return saved;
                        }
                    }
                    co_return Result<void>{};
                }(*file, w)));
        }
        for (auto& worker : workers) {
            ASSERT_TRUE(run(worker.join()).ok());
        }
        auto on_disk = parse_resume_metadata(test::read_file(metadata_path()));
        ASSERT_TRUE(on_disk.ok());
        for (const auto& segment : on_disk->segments) {
            EXPECT_EQ(segment.downloaded, 10u) << "round " << round << " segment " << segment.id;
        }
    }
}

// Reads what writers put into a FIFO opened without blocking, once they are done with it.
std::string read_to_end(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // read returns 0 once every writer has closed, and -1 when the FIFO is empty but still open.
    // Either ends the loop.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

// The JSON values of texts written one after another, each as text again.
std::vector<std::string> json_values(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> values;
    // The saves' texts arrive back to back with no separator, so values are read one at a time,
    // skipping white space, until only the end is left. dump gives each value in compact form for
    // parse_resume_metadata.
    while ((in >> std::ws).peek() != std::char_traits<char>::eof()) {
        nlohmann::json value;
        in >> value;
        values.push_back(value.dump());
    }
    return values;
}

// A save waiting for its turn copies the metadata only once it has the turn, so a change made
// while it waited is written too. The temporary path is a FIFO here: the first save blocks in
// it until the test opens it for reading (and then fails at the flush, which is of no matter),
// and the second one writes into it after the first. One reader takes both texts, in their
// order, however the threads are scheduled.
TEST_F(ResumeFileTest, ASaveCopiesTheMetadataOnlyWhenItIsItsTurn) {
    const std::string temporary = metadata_path() + ".tmp";
    // Opening a FIFO for writing blocks until a reader opens it, which keeps the first save inside
    // its turn.
    ASSERT_EQ(::mkfifo(temporary.c_str(), 0600), 0);
    auto file = std::make_shared<ResumeFile>(
        metadata_path(), std::make_shared<rt::AsyncMutex<ResumeMetadata>>(plan()));
    auto save = [](ResumeFile& saver) -> rt::Task<Result<void>> {
        auto saving = saver.save();
        co_return co_await std::move(saving);
    };
    auto first = rt::spawn(runtime_.executor(), save(*file));
    // Long enough for a machine busy with a sanitizer's whole suite.
    std::this_thread::sleep_for(400ms);  // the first save holds the turn, blocked in the FIFO
    auto second = rt::spawn(runtime_.executor(), save(*file));
    std::this_thread::sleep_for(400ms);  // the second waits for its turn
    // The change is made while the second save waits, so it must appear in the second text.
    run([](ResumeFile& saver) -> rt::Task<void> {
        auto lock = saver.metadata()->lock();
        auto guard = co_await std::move(lock);
        guard->segments[0].downloaded = 99;
    }(*file));

    // Opening without blocking keeps the test from waiting for a writer. The reader stays open
    // across both saves, so the second save's open does not block, and both small texts stay in
    // the FIFO's buffer until they are read.
    const int reader = ::open(temporary.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // The second save cannot write before the first ends, so joining in this order follows the
    // order of the texts.
    EXPECT_FALSE(run(first.join()).ok());  // a FIFO cannot be flushed
    auto second_result = run(second.join());
    // Both saves have ended, so their writers are closed and read_to_end reaches the end.
    const auto texts = json_values(read_to_end(reader));
    ::close(reader);

    ASSERT_FALSE(second_result.ok());
    EXPECT_EQ(second_result.error().message(), "Failed to flush metadata file: " + temporary);
    ASSERT_EQ(texts.size(), 2u);
    auto first_text = parse_resume_metadata(texts[0]);
    auto second_text = parse_resume_metadata(texts[1]);
    ASSERT_TRUE(first_text.ok());
    ASSERT_TRUE(second_text.ok());
    // The first copy was taken before the change and the second after it.
    EXPECT_EQ(first_text->segments[0].downloaded, 0u);
    EXPECT_EQ(second_text->segments[0].downloaded, 99u);
}

}  // namespace
}  // namespace vadm
