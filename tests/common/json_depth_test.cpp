/*
 * Checks that every JSON reader refuses nesting deeper than 64 levels, and a leading byte-order
 * mark, each with its own error sentence, while text exactly at the limit gets past the depth
 * check. Each reader in the table is wrapped to return its error chain joined by newlines. An
 * empty string then means the text was read, and any refusal can be searched for a known sentence.
 * Depth is counted over arrays and objects together.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_document.hpp"
#include "download_store/store_json.hpp"
#include "resume/resume_metadata.hpp"
#include "update_checker/update_manifest.hpp"

namespace vadm {
namespace {

// Arrays nested `levels` deep.
std::string nested(std::size_t levels) {
    // Gives `levels` opening brackets then as many closing ones, so nested(64) sits exactly at the
    // limit and nested(65) one past it.
    return std::string(levels, '[') + std::string(levels, ']');
}

// Every reader of our JSON texts, giving its error chain, or nothing when it read a value.
struct Reader {
    const char* name;
    std::function<std::string(std::string_view)> refusal;
};

template <class Parsed>
std::string chain_of(const Parsed& parsed) {
    std::string chain;
    // A successful parse leaves the chain empty, which the tests read as no refusal at all.
    if (!parsed.ok()) {
        for (const auto& sentence : parsed.error().chain()) {
            chain += sentence + "\n";
        }
    }
    return chain;
}

const std::vector<Reader> readers = {
    {"document", [](std::string_view t) { return chain_of(parse_json_document(t)); }},
    {"downloads.json", [](std::string_view t) { return chain_of(parse_download_store(t)); }},
    {"resume metadata", [](std::string_view t) { return chain_of(parse_resume_metadata(t)); }},
    {"update manifest",
     [](std::string_view t) { return chain_of(update_checker::read_update_manifest(t)); }},
};

constexpr std::string_view too_deep = "nesting deeper than 64 levels";

TEST(JsonDepthTest, EveryReaderRefusesNestingBeyondTheLimitWithItsOwnError) {
    // Two mebibytes of brackets that never close, yet the chain must still name the depth, so the
    // refusal comes from passing level 64 rather than from the missing closers.
    const std::string bomb(2 * 1024 * 1024, '[');
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        EXPECT_NE(reader.refusal(nested(65)).find(too_deep), std::string::npos)
            << reader.refusal(nested(65));
        EXPECT_NE(reader.refusal(bomb).find(too_deep), std::string::npos);
        // At the limit the text is read, and refused, if at all, for its layout.
        EXPECT_EQ(reader.refusal(nested(64)).find(too_deep), std::string::npos);
    }
    // Only the plain document reader must accept 64 bare arrays; the other readers may still
    // refuse them for their layout.
    EXPECT_TRUE(parse_json_document(nested(64)).ok());
}

TEST(JsonDepthTest, EveryReaderRefusesALeadingByteOrderMark) {
    constexpr std::string_view mark = "\xEF\xBB\xBF";
    constexpr std::string_view refusal = "a byte-order mark before the value";
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.name);
        const std::string marked = std::string(mark) + "{}";
        EXPECT_NE(reader.refusal(marked).find(refusal), std::string::npos)
            << reader.refusal(marked);
        // Without the mark the same text reaches the reader's layout checks.
        EXPECT_EQ(reader.refusal("{}").find(refusal), std::string::npos);
    }
}

TEST(JsonDepthTest, DepthCountsObjectsAndArraysAlike) {
    std::string mixed;
    for (int level = 0; level < 32; ++level) {
        mixed += R"({"a":[)";
    }
    std::string closing;
    for (int level = 0; level < 32; ++level) {
        closing += "]}";
    }
    EXPECT_TRUE(parse_json_document(mixed + closing).ok());
    // The 32 pairs of object and array make 64 levels, and the inner {} adds a 65th.
    auto deeper = parse_json_document(mixed + "{}" + closing);
    ASSERT_FALSE(deeper.ok());
    // The whole message is compared, not a substring, so depth is the only error given.
    EXPECT_EQ(deeper.error().message(), too_deep);
}

}  // namespace
}  // namespace vadm
