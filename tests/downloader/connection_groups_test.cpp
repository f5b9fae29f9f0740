// Where a download's segment tasks go: one group per two connections on lanes of their own,
// built when a task first needs it, and each new task to the group with the fewest, so that a
// task after a finished one takes the finished one's place (and its idle connection).

#include "downloader/connection_groups.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "runtime/runtime.hpp"

namespace vadm::test {
namespace {

// The groups built once `seated` tasks have seats, of a download of `connections`.
std::size_t groups_after(const http::ClientPair& clients, std::uint64_t connections,
                         std::size_t seated) {
    auto groups = ConnectionGroups::build(clients, connections);
    std::vector<ConnectionGroups::Seat> seats;
    for (std::size_t i = 0; i < seated; ++i) {
        seats.push_back(groups.take());
    }
    return groups.size();
}

rt::Task<std::size_t> group_count(http::ClientPair clients, std::uint64_t connections,
                                  std::size_t seated) {
    co_return groups_after(clients, connections, seated);
}

// Takes eight seats, frees the second one's place and takes once more; gives the index of
// each seat's group (by its executor, 0 for the job's own clients) in the order taken.
rt::Task<std::vector<std::size_t>> seat_order(http::ClientPair clients) {
    auto groups = ConnectionGroups::build(clients, 8);
    std::vector<rt::Executor> executors{clients.primary.executor()};
    std::vector<std::size_t> order;
    std::vector<std::optional<ConnectionGroups::Seat>> seats;
    auto index_of = [&](const rt::Executor& executor) {
        for (std::size_t i = 0; i < executors.size(); ++i) {
            if (executors[i] == executor) {
                return i;
            }
        }
        executors.push_back(executor);
        return executors.size() - 1;
    };
    for (int i = 0; i < 8; ++i) {
        seats.emplace_back(groups.take());
        order.push_back(index_of(seats.back()->executor()));
    }
    seats[1].reset();
    seats.emplace_back(groups.take());
    order.push_back(index_of(seats.back()->executor()));
    co_return order;
}

class ConnectionGroupsTest : public ::testing::Test {
  protected:
    ConnectionGroupsTest() : clients(http::build_client_pair(runtime.lane_executor()).value()) {}

    rt::Runtime runtime{4};
    http::ClientPair clients;
};

// A group's pair holds descriptors of its own, so a connection still waiting for its place
// must not have made one.
TEST_F(ConnectionGroupsTest, OneGroupForEveryTwoConnectionsUpToFourAsTasksArrive) {
    struct Case {
        std::uint64_t connections;
        std::size_t seated;
        std::size_t groups;
    };
    for (const Case& c : {Case{2, 2, 1}, Case{3, 3, 2}, Case{4, 4, 2}, Case{8, 8, 4},
                          Case{32, 32, 4}, Case{8, 0, 1}, Case{8, 1, 1}, Case{8, 3, 3}}) {
        EXPECT_EQ(runtime.block_on(group_count(clients, c.connections, c.seated)), c.groups)
            << c.connections << " connections, " << c.seated << " seated";
    }
}

TEST_F(ConnectionGroupsTest, EachTaskGoesToTheGroupWithTheFewest) {
    const auto order = runtime.block_on(seat_order(clients));
    // The job's own clients first, then round the groups; the freed place is taken again.
    EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3, 0, 1, 2, 3, 1}));
}

TEST_F(ConnectionGroupsTest, OutsideARuntimeTheJobsClientsCarryEverything) {
    EXPECT_EQ(groups_after(clients, 8, 8), 1u);
}

}  // namespace
}  // namespace vadm::test
