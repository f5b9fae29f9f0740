/*
 * Tests the JSON text of the store. serialize_download_store writes pretty text indented by two
 * spaces, with each record's fields in a fixed order. parse_download_store reads that text back,
 * along with other forms: a top-level object, or an array holding exactly one list, and records
 * either as objects with keys in any order or as arrays of 7 to 9 positions, with the status as a
 * name or a single-key tagged object. Speeds are written as the shortest text that reads back to
 * the same double, non-finite speeds as null, and bytes that are not UTF-8 as U+FFFD. A long table
 * lists inputs that must be refused.
 */
#include "download_store/store_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vadm {
namespace {

// One record is Running with two headers and no error; the other is Failed with an error, quotes
// in its url, a non-ASCII file name and no headers.
DownloadStore sample() {
    DownloadRecord running{"dl-1700000000002",
                           "https://example.test/big.iso",
                           "/home/ann/Downloads/VaDM/big.iso",
                           DownloadStatus::Running,
                           1048576,
                           4194304,
                           262144.5,
                           std::nullopt,
                           {{"Cookie", "session=abc"}, {"Referer", "https://example.test/"}}};
    DownloadRecord failed{"dl-1700000000001",
                          "https://example.test/a \"quoted\" name",
                          "/home/ann/Downloads/VaDM/Загрузка.txt",
                          DownloadStatus::Failed,
                          0,
                          0,
                          0.0,
                          "Segment 0 stalled for 20 seconds",
                          {}};
    return DownloadStore{{running, failed}};
}

// Exact serializer output for sample(): each header is a two-element array spread over its own
// lines, a missing error is null, and no headers is an empty array.
const char* const sample_text = R"({
  "downloads": [
    {
      "id": "dl-1700000000002",
      "url": "https://example.test/big.iso",
      "output_file": "/home/ann/Downloads/VaDM/big.iso",
      "status": "Running",
      "downloaded_bytes": 1048576,
      "total_bytes": 4194304,
      "speed_bps": 262144.5,
      "error": null,
      "request_headers": [
        [
          "Cookie",
          "session=abc"
        ],
        [
          "Referer",
          "https://example.test/"
        ]
      ]
    },
    {
      "id": "dl-1700000000001",
      "url": "https://example.test/a \"quoted\" name",
      "output_file": "/home/ann/Downloads/VaDM/Загрузка.txt",
      "status": "Failed",
      "downloaded_bytes": 0,
      "total_bytes": 0,
      "speed_bps": 0.0,
      "error": "Segment 0 stalled for 20 seconds",
      "request_headers": []
    }
  ]
})";

TEST(StoreTextTest, WrittenPrettyInFieldOrder) {
    auto text = serialize_download_store(sample());
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, sample_text);
    // An empty store has an exact text of its own.
    EXPECT_EQ(serialize_download_store(DownloadStore{}).value(), "{\n  \"downloads\": []\n}");
}

TEST(StoreTextTest, ReadingWhatWasWrittenGivesTheSameRecordsAndText) {
    auto parsed = parse_download_store(sample_text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().report();
    EXPECT_EQ(*parsed, sample());
    // Reading and writing again gives byte-identical text.
    EXPECT_EQ(serialize_download_store(*parsed).value(), sample_text);
}

TEST(StoreTextTest, SpeedIsTheShortestTextThatReadsBack) {
    struct Case {
        double speed;
        std::string text;
    };
    // Whole numbers keep a trailing .0, very large and very small ones use an exponent, -0.0 keeps
    // its sign, 1/3 needs 16 digits, and 123456789012345680.0 is written out in full.
    const std::vector<Case> cases = {
        {0.0, "0.0"},
        {1024.0, "1024.0"},
        {0.1, "0.1"},
        {262144.5, "262144.5"},
        {1e300, "1e+300"},
        {5e-324, "5e-324"},
        {-0.0, "-0.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012345680.0, "123456789012345680.0"},
    };
    for (const auto& c : cases) {
        DownloadStore store = sample();
        store.downloads[0].speed_bps = c.speed;
        auto text = serialize_download_store(store).value();
        // The match includes the comma and newline, so the whole value is checked, not a prefix of
        // a longer one.
        EXPECT_NE(text.find("\"speed_bps\": " + c.text + ",\n"), std::string::npos) << c.text;
        // The value read back must equal the original double exactly.
        EXPECT_EQ(parse_download_store(text).value().downloads[0].speed_bps, c.speed) << c.text;
    }
    // Infinity and NaN have no JSON number and are written as null; there is no read-back, since a
    // null speed is refused on reading.
    for (double odd : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        DownloadStore store = sample();
        store.downloads[0].speed_bps = odd;
        auto text = serialize_download_store(store).value();
        EXPECT_NE(text.find("\"speed_bps\": null,\n"), std::string::npos);
    }
}

TEST(StoreTextTest, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    // A record's text may hold a server's bytes; one bad record must not stop every save.
    DownloadStore store = sample();
    store.downloads[1].error = "Expected Content-Range from byte 0, got bytes \xFF\xFE-9/10";
    store.downloads[1].request_headers = {{"X-Name", "bad\xC3"}};
    store.downloads[0].url = "https://h/\xC0\xAF";
    auto text = serialize_download_store(store);
    ASSERT_TRUE(text.ok()) << text.error().report();
    auto read = parse_download_store(*text);
    ASSERT_TRUE(read.ok()) << read.error().report();
    // Each invalid byte becomes one U+FFFD, so two bad bytes give two replacement characters.
    EXPECT_EQ(read->downloads[1].error,
              "Expected Content-Range from byte 0, got bytes \uFFFD\uFFFD-9/10");
    EXPECT_EQ(read->downloads[1].request_headers, (RequestHeaders{{"X-Name", "bad\uFFFD"}}));
    EXPECT_EQ(read->downloads[0].url, "https://h/\uFFFD\uFFFD");
    // The id, which held only valid text, is unchanged.
    EXPECT_EQ(read->downloads[0].id, store.downloads[0].id);
}

// One record in its simplest object form, for the read forms below.
const std::string minimal =
    R"({"id": "dl-1", "url": "u", "output_file": "o", "status": "Paused",
        "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 0})";

// The record that the minimal text stands for: no error and no headers.
DownloadRecord minimal_record() {
    return DownloadRecord{"dl-1", "u", "o", DownloadStatus::Paused, 5, 9, 0.0, std::nullopt, {}};
}

// Wraps one record's text in the object form of a store.
std::string list_of(const std::string& record) {
    return R"({"downloads": [)" + record + "]}";
}

TEST(StoreTextTest, AcceptsEveryReadForm) {
    DownloadRecord with_error = minimal_record();
    with_error.error = "boom";
    DownloadRecord with_headers = with_error;
    with_headers.request_headers = {{"A", "1"}};
    DownloadRecord queued = minimal_record();
    queued.status = DownloadStatus::Queued;
    DownloadRecord cancelled = minimal_record();
    cancelled.status = DownloadStatus::Cancelled;
    DownloadRecord fast = minimal_record();
    fast.speed_bps = 2.5;

    struct Case {
        const char* name;
        std::string text;
        std::vector<DownloadRecord> expected;
    };
    // Array positions are id, url, output, status, downloaded, total and speed, then an optional
    // error and optional headers; other top-level keys and unknown record keys are ignored.
    const std::vector<Case> cases = {
        {"object", list_of(minimal), {minimal_record()}},
        {"empty list", R"({"downloads": []})", {}},
        {"other top-level keys", R"({"version": 3, "downloads": [], "extra": {"a": [1]}})", {}},
        {"top level as an array", "[[" + minimal + "]]", {minimal_record()}},
        {"empty list in an array", "[[]]", {}},
        {"keys in any order",
         list_of(R"({"speed_bps": 0, "total_bytes": 9, "downloaded_bytes": 5, "status": "Paused",
                     "output_file": "o", "url": "u", "id": "dl-1"})"),
         {minimal_record()}},
        {"unknown record keys",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o",
                     "status": "Paused", "downloaded_bytes": 5, "total_bytes": 9,
                     "speed_bps": 0, "colour": "red", "tags": [1, 2]})"),
         {minimal_record()}},
        {"error null and empty headers",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o", "status": "Paused",
                     "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 0.0, "error": null,
                     "request_headers": []})"),
         {minimal_record()}},
        {"error and headers",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o", "status": "Paused",
                     "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 0, "error": "boom",
                     "request_headers": [["A", "1"]]})"),
         {with_headers}},
        {"status as a tagged object",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o", "status": {"Queued": null},
                     "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 0})"),
         {queued}},
        {"cancelled",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o",
                     "status": "Cancelled", "downloaded_bytes": 5, "total_bytes": 9,
                     "speed_bps": 0})"),
         {cancelled}},
        {"fractional speed",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o",
                     "status": "Paused", "downloaded_bytes": 5, "total_bytes": 9,
                     "speed_bps": 2.5e0})"),
         {fast}},
        {"array of 7", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0])"), {minimal_record()}},
        {"array of 8", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, "boom"])"), {with_error}},
        {"array of 9",
         list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, "boom", [["A", "1"]]])"),
         {with_headers}},
        {"array with a tagged status",
         list_of(R"(["dl-1", "u", "o", {"Paused": null}, 5, 9, 0, null, []])"),
         {minimal_record()}},
        {"white space around", " \n\t" + list_of(minimal) + "\r\n ", {minimal_record()}},
        {"largest sizes",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o", "status": "Paused",
                     "downloaded_bytes": 18446744073709551615, "total_bytes": 0,
                     "speed_bps": 0})"),
         {DownloadRecord{
             "dl-1", "u", "o", DownloadStatus::Paused, UINT64_MAX, 0, 0.0, std::nullopt, {}}}},
    };
    for (const auto& c : cases) {
        auto parsed = parse_download_store(c.text);
        ASSERT_TRUE(parsed.ok()) << c.name << ": " << parsed.error().report();
        // Only the records are compared, because DownloadStore holds nothing else here.
        EXPECT_EQ(parsed->downloads, c.expected) << c.name;
    }
}

TEST(StoreTextTest, RefusesWhatIsNoStore) {
    // Swaps one field's value in minimal: the value starts field.size() + 4 characters after the
    // key's opening quote (two quotes, a colon and a space) and ends at the next comma or closing
    // brace; for status the span replaced is "Paused" with its quotes.
    auto record_with = [](const std::string& field, const std::string& value) {
        std::string text = minimal;
        const auto at = text.find("\"" + field + "\": ");
        const auto start = at + field.size() + 4;
        const auto end = text.find_first_of(",}", start);
        return list_of(text.replace(start, end - start, value));
    };
    // Refused: any duplicate key, unknown keys included; wrong types; sizes that are negative,
    // fractional or above UINT64_MAX; records of 6 or 10 positions; and malformed status or
    // headers.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"white space only", "  \n"},
        {"not JSON", "downloads"},
        {"trailing text", list_of(minimal) + " x"},
        {"two values", list_of(minimal) + list_of(minimal)},
        {"no downloads key", R"({"records": []})"},
        {"downloads twice", R"({"downloads": [], "downloads": []})"},
        {"downloads not a list", R"({"downloads": {}})"},
        {"downloads null", R"({"downloads": null})"},
        {"top level a string", R"("downloads")"},
        {"empty top-level array", "[]"},
        {"top-level array of two", "[[], []]"},
        {"top-level array of a non-list", "[{}]"},
        {"unknown status", record_with("status", "\"Stopped\"")},
        {"status in lower case", record_with("status", "\"paused\"")},
        {"tagged status with a value", record_with("status", R"({"Paused": 1})")},
        {"tagged status with two keys",
         record_with("status", R"({"Paused": null, "Failed": null})")},
        {"tagged unknown status", record_with("status", R"({"Stopped": null})")},
        {"status as a number", record_with("status", "2")},
        {"speed null", record_with("speed_bps", "null")},
        {"speed as a string", record_with("speed_bps", "\"0\"")},
        {"negative size", record_with("downloaded_bytes", "-1")},
        {"fractional size", record_with("total_bytes", "1.5")},
        {"size too large", record_with("total_bytes", "18446744073709551616")},
        {"id as a number", record_with("id", "1")},
        {"missing downloaded_bytes",
         list_of(R"({"id": "dl-1", "url": "u", "output_file": "o", "status": "Paused",
                     "total_bytes": 9, "speed_bps": 0})")},
        {"missing id", list_of(R"({"url": "u", "output_file": "o", "status": "Paused",
                     "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 0})")},
        {"duplicate record key",
         list_of(R"({"id": "dl-1", "id": "dl-2", "url": "u", "output_file": "o",
                     "status": "Paused", "downloaded_bytes": 5, "total_bytes": 9,
                     "speed_bps": 0})")},
        {"duplicate unknown key", list_of(R"({"id": "dl-1", "url": "u", "output_file": "o",
                     "status": "Paused", "downloaded_bytes": 5, "total_bytes": 9,
                     "speed_bps": 0, "x": 1, "x": 2})")},
        {"error as a number", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, 3])")},
        {"headers null", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, null, null])")},
        {"header of three",
         list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, null, [["a", "b", "c"]]])")},
        {"header value a number",
         list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, null, [["a", 1]]])")},
        {"array of 6", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9])")},
        {"array of 10", list_of(R"(["dl-1", "u", "o", "Paused", 5, 9, 0, null, [], 1])")},
        {"record a string", list_of("\"dl-1\"")},
    };
    for (const auto& [name, text] : cases) {
        auto parsed = parse_download_store(text);
        // Only the failure is checked, not its message.
        EXPECT_FALSE(parsed.ok()) << name;
    }
}

}  // namespace
}  // namespace vadm
