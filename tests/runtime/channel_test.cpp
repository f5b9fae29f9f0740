/*
 * Tests that a sender sees when the receiver is gone, that an async receive drains queued messages
 * and reports the end once every sender copy has been dropped, and that a blocking receive keeps
 * each producer's own order. Sender copies each keep the channel open until dropped.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/spawn.hpp"

namespace vadm::rt {
namespace {

TEST(ChannelTest, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = make_channel<int>();
    EXPECT_TRUE(tx.send(1));
    { auto gone = std::move(rx); }
    // The scoped local took the only receiver and has died, so this send fails and marks the
    // channel closed.
    EXPECT_FALSE(tx.send(2));
    EXPECT_TRUE(tx.is_closed());
}

TEST(ChannelTest, ReceiveDrainsTheQueueThenEndsWhenEverySenderIsGone) {
    Runtime runtime(2);
    auto [tx, rx] = make_channel<std::string>();
    // A copy counts as one more sender, so the consumer sees no end while either tx or second
    // lives.
    auto second = tx;
    tx.send("a");
    second.send("b");
    auto consumer = spawn(runtime.executor(),
                          [](Receiver<std::string> inbox) -> Task<std::vector<std::string>> {
                              std::vector<std::string> seen;
                              while (true) {
                                  auto receive = inbox.recv();
                                  auto message = co_await std::move(receive);
                                  if (!message) {
                                      break;
                                  }
                                  seen.push_back(*message);
                              }
                              co_return seen;
                          }(std::move(rx)));
    // The copy is dropped inside another thread after its last send, so the end may be reported
    // from off the runtime.
    std::thread late([s = std::move(second)]() mutable {
        s.send("c");
        auto last = std::move(s);
    });
    late.join();
    { auto last = std::move(tx); }
    // The join can only finish here because both sender copies are gone.
    const auto seen = runtime.block_on(consumer.join());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(ChannelTest, BlockingReceiveKeepsEachSendersOrder) {
    auto [tx, rx] = make_channel<int>();
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([tx = tx, p] {
            for (int i = 0; i < 1000; ++i) {
                tx.send(p * 1000 + i);
            }
        });
    }
    { auto drop = std::move(tx); }
    // Values are p * 1000 + i, so value / 1000 recovers the producer, e.g. 2005 gives 2, and
    // last[2] must grow.
    std::vector<int> last(4, -1);
    int count = 0;
    // The loop ends only after the original and all four copies are dropped.
    while (auto value = rx.blocking_recv()) {
        const int producer = *value / 1000;
        EXPECT_GT(*value, last[producer]);
        last[producer] = *value;
        ++count;
    }
    for (auto& t : producers) {
        t.join();
    }
    EXPECT_EQ(count, 4000);
}

}  // namespace
}  // namespace vadm::rt
