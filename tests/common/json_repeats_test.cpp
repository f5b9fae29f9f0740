#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_document.hpp"
#include "download_store/store_json.hpp"
#include "resume/resume_metadata.hpp"
#include "support/bounded_memory.hpp"
#include "update_checker/update_manifest.hpp"

namespace vadm {
namespace {

constexpr std::size_t two_mib = 2 * 1024 * 1024;

TEST(JsonRepeatsTest, TheDocumentNotesTheFirstRepeatedKeyAndKeepsTheLaterValue) {
    const auto document =
        parse_json_document(R"({"a":[{"k":1},{"k":1,"k":2}],"b":{"x":{"y":0,"y":1}}})");
    ASSERT_TRUE(document.ok());
    EXPECT_EQ(document->first_repeated_key, "k");
    EXPECT_EQ(document->value["a"][1]["k"], 2);
    EXPECT_EQ(document->value["b"]["x"]["y"], 1);
    // The same keys in different objects are no repeat.
    EXPECT_EQ(
        parse_json_document(R"({"k":{"k":{"k":1}},"l":[{"k":1},{"k":2}]})")->first_repeated_key,
        std::nullopt);
}

struct HostileText {
    const char* name;
    std::string text;
    std::string key;  // the key that repeats
};

std::vector<HostileText> hostile_texts() {
    return {
        // One long key, then an object that repeats a short one: every repeat sits below the
        // long key.
        {"LongKeyThenRepeats",
         test::repeated_members(two_mib, "{\"" + std::string(1024 * 1024, 'k') + "\":", "\"a\":0",
                                "}"),
         "a"},
        // Deep arrays around an object of repeats: every repeat sits 64 levels down.
        {"DeepRepeats",
         test::repeated_members(two_mib, std::string(63, '['), "\"k\":0", std::string(63, ']')),
         "k"},
    };
}

struct Reader {
    const char* name;
    // The reader's error chain for the text, empty when it read a value.
    std::function<std::string(std::string_view)> refusal;
    std::string (*repeat_sentence)(const std::string& key);
};

template <class Parsed>
std::string chain_of(const Parsed& parsed) {
    std::string chain;
    if (!parsed.ok()) {
        for (const auto& sentence : parsed.error().chain()) {
            chain += sentence + "\n";
        }
    }
    return chain;
}

std::string duplicate_key(const std::string& key) {
    return "duplicate key \"" + key + "\"";
}

std::string duplicate_field(const std::string& key) {
    return "duplicate field `" + key + "`";
}

const std::vector<Reader> readers = {
    {"downloads.json", [](std::string_view t) { return chain_of(parse_download_store(t)); },
     duplicate_key},
    {"resume metadata", [](std::string_view t) { return chain_of(parse_resume_metadata(t)); },
     duplicate_key},
    {"update manifest",
     [](std::string_view t) { return chain_of(update_checker::read_update_manifest(t)); },
     duplicate_field},
};

// A text of repeated keys costs what it weighs: each reader refuses it for its first repeat
// within a bound far below what keeping every repeat took, a few hundred times the text.
TEST(JsonRepeatsTest, EveryReaderRefusesATextOfRepeatsWithinABoundedAddressSpace) {
    if (test::address_space_is_shadowed()) {
        GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space bound";
    }
    constexpr std::size_t bound = 512 * 1024 * 1024;
    for (const auto& hostile : hostile_texts()) {
        for (const auto& reader : readers) {
            SCOPED_TRACE(std::string(hostile.name) + " read as " + reader.name);
            const auto outcome = test::run_with_bounded_memory(bound, [&] {
                const std::string chain = reader.refusal(hostile.text);
                return chain.find(reader.repeat_sentence(hostile.key)) != std::string::npos;
            });
            EXPECT_EQ(outcome, test::BoundedOutcome::held);
        }
    }
}

}  // namespace
}  // namespace vadm
