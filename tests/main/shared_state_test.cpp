// The two objects the event handler and the callback handlers share.
#include "main/shared_state.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vadm {
namespace {

// Only id and output_file are set; every other field keeps its default on both sides of each
// comparison.
DownloadRecord record(std::string id, std::string output_file) {
    DownloadRecord r;
    r.id = std::move(id);
    r.output_file = std::move(output_file);
    return r;
}

TEST(DownloadsCache, ReplacesItsWholeContentAndFindsTheFirstMatch) {
    DownloadsCache cache;
    EXPECT_FALSE(cache.find("a").has_value());
    // With "a" held twice, find returns the first ("1"), not the last; lookups are case-sensitive,
    // and "" matches nothing here.
    cache.replace({record("a", "1"), record("b", "2"), record("a", "3")});
    ASSERT_TRUE(cache.find("a").has_value());
    EXPECT_EQ(cache.find("a")->output_file, "1");
    EXPECT_EQ(cache.find("b")->output_file, "2");
    EXPECT_FALSE(cache.find("A").has_value());
    EXPECT_FALSE(cache.find("").has_value());

    // replace drops everything held before instead of merging, and replacing with an empty list
    // leaves nothing to find.
    cache.replace({record("c", "4")});
    EXPECT_FALSE(cache.find("a").has_value());
    EXPECT_FALSE(cache.find("b").has_value());
    EXPECT_EQ(cache.find("c"), record("c", "4"));
    cache.replace({});
    EXPECT_FALSE(cache.find("c").has_value());
}

TEST(DownloadsCache, ChangesRemoveThenChangeThenAddById) {
    DownloadsCache cache;
    cache.replace({record("a", "1"), record("b", "2"), record("c", "3")});
    // The arguments are removed ids, changed records and added records. a is removed and z is
    // ignored; b becomes 2b while y is ignored; n takes "new"; c takes 3c then 3d; a comes back as
    // "back".
    cache.apply_changes({"a", "z"}, {record("b", "2b"), record("y", "9")},
                        {record("n", "new"), record("c", "3c"), record("n", "again"),
                         record("c", "3d"), record("a", "back")});
    EXPECT_EQ(cache.find("b"), record("b", "2b"));
    EXPECT_FALSE(cache.find("y").has_value());  // a change of an id not held is ignored
    // An id new to the cache is taken once, the first time; a held one takes each record.
    EXPECT_EQ(cache.find("n"), record("n", "new"));
    EXPECT_EQ(cache.find("c"), record("c", "3d"));
    // Removals come first, so the same call can bring an id back.
    EXPECT_EQ(cache.find("a"), record("a", "back"));
}

TEST(PendingPrompts, InsertReplacesTheSameIdAndTakeRemovesOnce) {
    PendingPrompts prompts;
    prompts.insert("prompt-1", PendingPrompt{"https://a.test/1", "one.zip", std::nullopt, 4, {}});
    prompts.insert(
        "prompt-2",
        PendingPrompt{
            "https://a.test/2", std::nullopt, "two.zip", std::nullopt, {{"Cookie", "c=1"}}});
    // Inserting prompt-1 again overwrites the earlier entry, so the count stays 2 and find shows
    // the newer url.
    prompts.insert(
        "prompt-1",
        PendingPrompt{"https://a.test/1b", std::nullopt, std::nullopt, std::nullopt, {}});
    EXPECT_EQ(prompts.size(), 2U);
    EXPECT_EQ(prompts.find("prompt-1")->url, "https://a.test/1b");

    // take returns the prompt and removes it; a second take of the same id, or a take of an
    // unknown id, yields nothing.
    const std::optional<PendingPrompt> taken = prompts.take("prompt-2");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken,
              (PendingPrompt{
                  "https://a.test/2", std::nullopt, "two.zip", std::nullopt, {{"Cookie", "c=1"}}}));
    EXPECT_FALSE(prompts.take("prompt-2").has_value());
    EXPECT_FALSE(prompts.take("").has_value());
    EXPECT_EQ(prompts.size(), 1U);
}

TEST(PendingPrompts, IsSafeToUseFromSeveralThreads) {
    PendingPrompts prompts;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread uses ids prefixed with its own number, so threads never touch each other's
        // entries; each inserts 500 and takes back the 250 even ones.
        threads.emplace_back([&prompts, t] {
            for (int i = 0; i < 500; ++i) {
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                prompts.insert(id, PendingPrompt{id, std::nullopt, std::nullopt, std::nullopt, {}});
                if (i % 2 == 0) {
                    EXPECT_EQ(prompts.take(id)->url, id);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four threads each leave their 250 odd-numbered prompts, so 1000 remain.
    EXPECT_EQ(prompts.size(), 4U * 250U);
}

}  // namespace
}  // namespace vadm
