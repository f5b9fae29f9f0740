// The four readers of files that come from outside ("downloads.json", "config.toml", the
// resume metadata and the update manifest), fed seeded mutations of valid files: bytes
// flipped, inserted and cut, lengths changed, pieces repeated and swapped, numbers replaced by
// edge values, structure tokens spliced in. Each must give a value or its own error, never a
// crash or an escaped exception; a value must hold what the reader promises.
//
// Replay a failure with the seed it prints: VADM_MUTATION_SEED=<seed>; VADM_MUTATION_CASES
// sets the number of cases per reader.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "config/config_file.hpp"
#include "download_store/store_file.hpp"
#include "download_store/store_json.hpp"
#include "resume/resume_metadata.hpp"
#include "runtime/runtime.hpp"
#include "support/temp_dir.hpp"
#include "update_checker/update_check.hpp"

namespace vadm {
namespace {

namespace fs = std::filesystem;

// An unset or empty variable gives the fallback; text that does not start with digits gives 0,
// since strtoull then converts nothing.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// ---- mutations ----

class Mutator {
  public:
    // The dictionary is kept by reference, so it must outlive the mutator; here it belongs to a
    // Reader that lives for the whole test. With the same standard library, the same seed yields
    // the same sequence of mutations.
    Mutator(std::uint64_t seed, const std::vector<std::string>& dictionary)
        : random_(seed), dictionary_(dictionary) {}

    // Mostly one mutation, so that many files still read; now and then two to four stacked.
    std::string mutate(std::string text) {
        // One time in four, two to four mutations are stacked (2 plus a value from 0 to 2);
        // otherwise one.
        const std::size_t count = below(4) == 0 ? 2 + below(3) : 1;
        for (std::size_t i = 0; i < count; ++i) {
            mutate_once(text);
        }
        return text;
    }

  private:
    std::size_t below(std::size_t bound) {
        // A bound of 0 returns 0 without building a distribution, whose upper limit bound - 1
        // would wrap to the largest size_t.
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(random_);
    }
    // Ranges from 0 to the size inclusive, so an insertion can also land after the last byte.
    std::size_t position(const std::string& text) { return below(text.size() + 1); }
    char any_byte() { return static_cast<char>(below(256)); }

    // A piece [first, first + length) of the text, at most 64 bytes long.
    std::pair<std::size_t, std::size_t> piece(const std::string& text) {
        const std::size_t first = position(text);
        // The length is drawn from 0 to min(64, size - first), so erase and substr stay within the
        // text; for a 10-byte text and first 7 it is 0 to 3, and first equal to the size gives
        // length 0.
        return {first, below(std::min<std::size_t>(64, text.size() - first) + 1)};
    }

    void mutate_once(std::string& text) {
        static const std::vector<std::string> edges = {"0",
                                                       "-0",
                                                       "-1",
                                                       "1.5",
                                                       "1e400",
                                                       "-1e400",
                                                       "18446744073709551615",
                                                       "18446744073709551616",
                                                       "9223372036854775807",
                                                       "-9223372036854775808",
                                                       "1e-400",
                                                       "0x10",
                                                       "1_000",
                                                       "inf",
                                                       "nan",
                                                       "00",
                                                       "+1"};
        // Ten outcomes, each about equally likely; 9 falls to the default branch.
        switch (below(10)) {
            case 0:  // flip one byte
                if (!text.empty()) {
                    // Xor with 1 to 255 is never zero, so the chosen byte always changes.
                    text[below(text.size())] ^= static_cast<char>(1 + below(255));
                }
                break;
            case 1:  // insert bytes
                // Inserts one to three copies of one random byte.
                text.insert(position(text), std::string(1 + below(3), any_byte()));
                break;
            case 2: {  // cut a piece
                const auto [first, length] = piece(text);
                text.erase(first, length);
                break;
            }
            case 3:  // end early
                // Truncates at a random point; at the position equal to the size nothing is cut.
                text.resize(position(text));
                break;
            case 4: {  // repeat a piece in place: keys and values given twice
                const auto [first, length] = piece(text);
                // The copy goes right before the original, so the piece appears twice in a row.
                text.insert(first, text.substr(first, length));
                break;
            }
            case 5: {  // move a piece elsewhere
                const auto [first, length] = piece(text);
                const std::string moved = text.substr(first, length);
                text.erase(first, length);
                // The target is drawn after the erase, within the shortened text, so it is a valid
                // position; it may be the same place.
                text.insert(position(text), moved);
                break;
            }
            case 6:  // splice in a token of the format
                text.insert(position(text), dictionary_[below(dictionary_.size())]);
                break;
            case 7: {  // replace a number with an edge value
                std::vector<std::size_t> digits;
                // Collects the start of each run of digits: a digit at the front or after a
                // non-digit. In "a12b3" the starts are 1 and 4, not 2.
                for (std::size_t i = 0; i < text.size(); ++i) {
                    if (text[i] >= '0' && text[i] <= '9' &&
                        (i == 0 || text[i - 1] < '0' || text[i - 1] > '9')) {
                        digits.push_back(i);
                    }
                }
                if (!digits.empty()) {
                    const std::size_t first = digits[below(digits.size())];
                    std::size_t last = first;
                    // The whole run is replaced, but a sign or decimal point beside it stays, so
                    // "-5" can become "--1" and "1.5" can become "0.5".
                    while (last < text.size() && text[last] >= '0' && text[last] <= '9') {
                        ++last;
                    }
                    text.replace(first, last - first, edges[below(edges.size())]);
                }
                break;
            }
            case 8:  // the same text twice, or wrapped
                if (below(2) == 0) {
                    // Appends a copy of at most the first 4096 bytes, so a large file does not
                    // double in full.
                    text += text.substr(0, std::min<std::size_t>(text.size(), 4096));
                } else {
                    // Otherwise surrounds the whole text with two tokens of the format, drawn
                    // independently.
                    text = dictionary_[below(dictionary_.size())] + text +
                           dictionary_[below(dictionary_.size())];
                }
                break;
            default: {  // bytes that are no UTF-8, a byte-order mark, a NUL
                static const std::vector<std::string> odd = {
                    "\xEF\xBB\xBF",     std::string(1, '\0'), "\xFF", "\xC0\xAF", "\xED\xA0\x80",
                    "\xF4\x90\x80\x80", "\xE2\x82",           "\r",   "\t",       "\\u0000",
                    "\\ud800"};
                text.insert(position(text), odd[below(odd.size())]);
                break;
            }
        }
    }

    std::mt19937_64 random_;
    const std::vector<std::string>& dictionary_;
};

// ---- the readers ----

// What one reader made of one text: a value or an error, and what went wrong, if anything.
struct Verdict {
    // value is true when the reader returned a value rather than an error; fault, when set, makes
    // the case a test failure, whichever way the reader ended.
    bool value = false;
    std::optional<std::string> fault;
};

Verdict value_fault(std::string what) {
    // For values that break a reader's promise: the reader did give a value, so value stays true
    // beside the fault.
    return Verdict{true, std::move(what)};
}

// The error must be the reader's own: its outermost sentence one of the reader's context
// sentences, with the cause below it.
Verdict own_error(const Error& error, const std::vector<std::string>& contexts) {
    // A context ending in ": " matches as a prefix, for sentences carrying a detail after the
    // colon; any other context must equal the outermost message exactly. The first matching
    // context decides.
    for (const std::string& context : contexts) {
        if (error.message() == context ||
            (context.ends_with(": ") && error.message().starts_with(context))) {
            // A chain of one entry is the message alone, with no cause under it.
            if (error.chain().size() < 2) {
                return Verdict{false, "the error has no cause: " + error.report()};
            }
            return Verdict{};
        }
    }
    return Verdict{false, "not the reader's own error: " + error.report()};
}

struct Reader {
    const char* name;
    std::vector<std::string> seeds;  // valid files
    std::vector<std::string> dictionary;
    // Hands the text to the reader and judges the outcome; a std::exception it lets out is turned
    // into a fault by the test.
    std::function<Verdict(const std::string&)> read;
};

// The URL holds double quotes, which JSON must escape, and the last field carries two header
// pairs.
DownloadRecord record(std::string id, DownloadStatus status) {
    return DownloadRecord{id,
                          "https://example.test/" + id + "?a=1&b=\"2\"",
                          "/d/VaDM/" + id,
                          status,
                          1048576,
                          4194304,
                          262144.5,
                          std::nullopt,
                          {{"Cookie", "k=v"}, {"Referer", "https://example.test/"}}};
}

// downloads.json, read at start-up from the data folder.
Reader store_reader(const test::TempDir& home, rt::Runtime& runtime) {
    // One record in each of three statuses, Running among them, so each mutation that keeps that
    // record tests the recovery check below.
    DownloadStore store{{record("dl-3", DownloadStatus::Running),
                         record("dl-2", DownloadStatus::Failed),
                         record("dl-1", DownloadStatus::Completed)}};
    store.downloads[1].error = "Segment 0 failed. Expected 206 Partial Content, got 404 Not Found";
    const std::string pretty = serialize_download_store(store).value();
    // A second valid seed in other accepted shapes: the store and records as arrays, a status as
    // an object, escape sequences, an unknown key "x", and an array record of seven fields beside
    // one of nine.
    const std::string forms =
        R"([[{"status": {"Paused": null}, "id": "dl-9", "url": "u", "output_file": "o",
              "downloaded_bytes": 5, "total_bytes": 9, "speed_bps": 1.5e3, "x": [1, {"y": 2}]},
             ["dl-8", "u\u00e9\n", "o", "Queued", 0, 0, 0.0, null, [["a", "b"]]],
             ["dl-7", "u", "o", "Cancelled", 1, 2, 3]]])";
    // The file each case is written to; the test points XDG_CONFIG_HOME at home / "config".
    const fs::path file = home / "config" / "vastrel_download_manager" / "downloads.json";
    return Reader{
        "downloads.json",
        {pretty, forms},
        {"{", "}", "[", "]", "\"", ",", ":", "null", "true", "0.0", "\"Running\"",
         "{\"Paused\": null}", "\"downloads\": ", "\"id\": \"dl-1\", ",
         "\"speed_bps\": ", "[\"a\", \"b\"]", " ", "\\\"", "\\n"},
        [file, &runtime](const std::string& text) -> Verdict {
            test::write_file(file, text);
            auto loaded = runtime.block_on(load_download_store());
            if (!loaded) {
                // A file that cannot be read fails with the path in the sentence; one that reads
                // but does not parse fails with the bare parse sentence.
                return own_error(loaded.error(),
                                 {"Failed to read downloads store: " + file.string(),
                                  "Failed to parse downloads store"});
            }
            for (const auto& r : loaded->downloads) {
                // A value must keep no record Running, whatever the text said.
                if (r.status == DownloadStatus::Running) {
                    return value_fault("a record is still Running after the recovery");
                }
            }
            // What was read is saved and read again at the next start.
            auto again = parse_download_store(serialize_download_store(*loaded).value());
            // Both the parse and the equality of the records are checked, so a value the
            // serializer cannot reproduce is caught.
            if (!again) {
                return value_fault("what was read does not read back: " + again.error().report());
            }
            if (again->downloads != loaded->downloads) {
                return value_fault("what was read reads back differently");
            }
            return Verdict{true, std::nullopt};
        }};
}

// config.toml: read at start-up; a file that does not parse is replaced by the defaults.
Reader config_reader(const test::TempDir& home) {
    // As settings might be written out: every key once, with a single-quoted path whose
    // backslashes TOML keeps literally.
    const std::string written =
        "default_connections = 8\nmax_connections = 32\nchunk_size_mb = 4\n"
        "stall_timeout_secs = 20\nretry_count = 5\nretry_delay_secs = 2\n"
        "download_dir = 'D:\\Downloads\\VaDM'\n";
    const std::string by_hand =
        "# by hand\nretry_delay_secs = 1\ndownload_dir = \"/home/ann/Down\\u00e9\"\n"
        "retry_count = 0\nstall_timeout_secs = 2\nchunk_size_mb = 0\n"
        "max_connections = 4\ndefault_connections = 16\nextra = [1, 2]\n"
        "[section]\nkey = \"\"\"multi\nline\"\"\"\n";
    const fs::path file = home / "config" / "vastrel_download_manager" / "config.toml";
    return Reader{"config.toml",
                  {written, by_hand},
                  {"=",
                   " = ",
                   "\n",
                   "'",
                   "\"",
                   "\"\"\"",
                   "'''",
                   "[",
                   "]",
                   "[[t]]",
                   "[t]",
                   "{",
                   "}",
                   "#",
                   ",",
                   ".",
                   "retry_count = 3\n",
                   "download_dir = ''\n",
                   "true",
                   "1979-05-27"},
                  [file](const std::string& text) -> Verdict {
                      test::write_file(file, text);
                      // An unparseable file comes back as the defaults, so the only error allowed
                      // is the read failure naming the path.
                      auto loaded = load_config_file();
                      if (!loaded) {
                          return own_error(loaded.error(),
                                           {"Failed to read config file: " + file.string()});
                      }
                      // The returned settings must already be normalized: normalizing them again
                      // changes nothing.
                      if (normalize_config(*loaded) != *loaded) {
                          return value_fault("the settings are not normalised");
                      }
                      // The file now holds these settings: as read, or the defaults written over
                      // it.
                      auto on_disk = parse_config(test::read_file(file));
                      // The file is read back with parse_config rather than load_config_file, so
                      // the check sees the bytes on disk with no replacement.
                      if (!on_disk) {
                          return value_fault("the file does not parse afterwards: " +
                                             on_disk.error().report());
                      }
                      if (normalize_config(*on_disk) != *loaded) {
                          return value_fault("the file holds other settings than were returned");
                      }
                      return Verdict{true, std::nullopt};
                  }};
}

// A resume metadata file beside the output, read when a segmented download starts.
Reader metadata_reader(const test::TempDir& home, rt::Runtime& runtime) {
    const std::string url = "https://example.test/big.iso";
    const std::string output = (home / "big.iso").string();
    // A 10485760-byte download in 4194304-byte chunks; three segments cover it with inclusive
    // ends: 0 to 4194303 (complete, 4194304 bytes), 4194304 to 8388607 (1000 bytes) and 8388608 to
    // 10485759 (nothing yet).
    ResumeMetadata metadata{url, output, 10485760, 4194304, {}};
    metadata.segments = {{0, 0, 4194303, 4194304, true},
                         {1, 4194304, 8388607, 1000, false},
                         {2, 8388608, 10485759, 0, false}};
    const std::string written = serialize_resume_metadata(metadata).value();
    // The same download in compact form: one segment over the whole file, keys in another order,
    // and an unknown "note" object.
    const std::string compact =
        R"({"segments":[{"complete":false,"downloaded":0,"end":10485759,"id":0,"start":0}],
            "file_size":10485760,"chunk_size_bytes":4194304,"output_file":")" +
        output + R"(","url":")" + url + R"(","note":{"a":[1,2]}})";
    const std::string path = metadata_path_for(output);
    return Reader{
        ".vdm.json",
        {written, compact},
        {"{", "}", "[", "]", "\"", ",", ":", "null", "true", "false", "\"id\": 0, ",
         "\"complete\": true",
         "{\"id\": 9, \"start\": 0, \"end\": 0, \"downloaded\": 0, "
         "\"complete\": false}",
         "\"segments\": []", " "},
        [=, &runtime](const std::string& text) -> Verdict {
            test::write_file(path, text);
            // The expected URL, output and size are passed in, so a file describing another
            // download can be refused.
            auto loaded = runtime.block_on(load_resume_metadata(path, url, output, 10485760));
            if (!loaded) {
                // Opening, reading and parsing each fail with their own sentence naming the path.
                return own_error(loaded.error(), {"Failed to open metadata file: " + path,
                                                  "Failed to read metadata file: " + path,
                                                  "Failed to parse metadata file: " + path});
            }
            // An empty inner value means no metadata to resume from and is accepted; a present one
            // must describe this very download.
            if (*loaded && ((*loaded)->url != url || (*loaded)->output_file != output ||
                            (*loaded)->file_size != 10485760)) {
                return value_fault("metadata of another download was taken for this one");
            }
            return Verdict{true, std::nullopt};
        }};
}

// The update server's manifest, read once the body has arrived.
Reader manifest_reader() {
    // Two valid bodies: an object with unknown keys, a null, escapes and a version with a trailing
    // space, and the same fields as an array of six.
    return Reader{
        "update manifest",
        {R"({"latest_version": "v0.2.0 ", "release_date": "2024-05-01",
             "download_url": "https://example.invalid/vadm-0.2.0.msi",
             "release_notes_url": null, "mandatory": false,
             "notes": ["Faster \"segmented\" downloads", "\u00c9t\u00e9"], "channel": {"a": 1}})",
         R"(["0.1.0-rc.1+build.7", null, "https://example.invalid/vadm.msi", "n", true, []])"},
        {"{", "}", "[", "]", "\"", ",", ":", "null", "true", "\"latest_version\": \"1.0.0\", ",
         "\"notes\": [1], ", "\"v", "-", "+", ".", "0", " "},
        [](const std::string& text) -> Verdict {
            auto checked = update_checker::check_manifest_body(text);
            if (!checked) {
                // Version errors carry the offending text after "Invalid version: ", so they match
                // by prefix; any other error must have the parse sentence as its outer message.
                if (checked.error().message().starts_with("Invalid version: ")) {
                    return own_error(checked.error(), {"Invalid version: "});
                }
                return own_error(checked.error(), {"Failed to parse update manifest"});
            }
            // The checked result must report the version exactly as the manifest gives it.
            if (checked->latest_version != checked->manifest.latest_version) {
                return value_fault("the latest version is not the manifest's");
            }
            return Verdict{true, std::nullopt};
        }};
}

std::string shown(const std::string& text) {
    // Makes a case printable in a failure message: printable ASCII stays and every other byte
    // becomes \x with two lowercase hex digits, so a newline shows as \x0a; only the first 600
    // bytes are shown, followed by "..." when there was more.
    std::string out;
    for (const char c : text.substr(0, 600)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else {
            constexpr const char* digits = "0123456789abcdef";
            out += std::string("\\x") + digits[byte >> 4] + digits[byte & 15];
        }
    }
    return text.size() > 600 ? out + "..." : out;
}

TEST(FileReadersMutationTest, EveryMutatedFileGivesAValueOrTheReadersOwnError) {
    // Without the variables, the seed and 5000 cases per reader are fixed, so every run mutates
    // the same way.
    const std::uint64_t seed = setting("VADM_MUTATION_SEED", 20261215);
    const std::uint64_t cases = setting("VADM_MUTATION_CASES", 5000);
    // In memory where the machine has it: the readers that replace a file flush it first,
    // which on a disk would make thousands of cases take a minute.
    std::error_code error;
    test::TempDir home(fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm")
                                                           : fs::temp_directory_path());
    // The configuration and home folders are pointed into the temporary folder, where the readers'
    // files are written for each case.
    test::ScopedEnv xdg("XDG_CONFIG_HOME", (home / "config").string());
    test::ScopedEnv user_home("HOME", (home / "home").string());
    fs::create_directories(home / "config" / "vastrel_download_manager");
    rt::Runtime runtime{2};

    const std::vector<Reader> readers = {store_reader(home, runtime), config_reader(home),
                                         metadata_reader(home, runtime), manifest_reader()};
    for (std::size_t r = 0; r < readers.size(); ++r) {
        const Reader& reader = readers[r];
        SCOPED_TRACE(std::string(reader.name) + ", seed " + std::to_string(seed));
        // The valid files themselves are read as values.
        for (const std::string& valid : reader.seeds) {
            const Verdict verdict = reader.read(valid);
            ASSERT_TRUE(verdict.value && !verdict.fault)
                << verdict.fault.value_or("refused") << "\nfor the valid file: " << shown(valid);
        }
        // Adding the reader's index to the seed gives each reader its own sequence, reproducible
        // from the one printed seed.
        Mutator mutator(seed + r, reader.dictionary);
        std::size_t failures = 0;
        std::uint64_t values = 0;
        // A reader stops after five failing cases, so one fault does not flood the log.
        for (std::uint64_t i = 0; i < cases && failures < 5; ++i) {
            // Cases alternate over the valid seeds: with two seeds, even cases mutate the first
            // and odd cases the second.
            const std::string text = mutator.mutate(reader.seeds[i % reader.seeds.size()]);
            Verdict verdict;
            // Only exceptions derived from std::exception are caught here and turned into a fault.
            try {
                verdict = reader.read(text);
            } catch (const std::exception& escaped) {
                verdict.fault = std::string("an exception escaped: ") + escaped.what();
            }
            if (verdict.fault) {
                ++failures;
                ADD_FAILURE() << "case " << i << ": " << *verdict.fault << "\nfor: " << shown(text);
            }
            // Counts values, faulted ones included, for the summary line.
            values += verdict.value ? 1 : 0;
        }
        std::cout << reader.name << ": " << cases << " mutated files, " << values
                  << " read as values, the rest refused\n";
    }
}

}  // namespace
}  // namespace vadm
