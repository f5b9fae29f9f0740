/*
 * Hands out seats in client groups for the segment tasks of one download. build keeps the job's
 * own client pair as the first group and works out how many groups the connection count asks for.
 * take picks the group with the fewest seats and builds further groups only when every existing
 * one is busy. Each Seat holds a shared handle on its group, raising the group's seated count when
 * it is created and lowering it when it leaves, so the counts track live seats.
 */
#include "downloader/connection_groups.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "runtime/runtime.hpp"

namespace vadm {

struct ConnectionGroups::Group {
    explicit Group(http::ClientPair pair) : clients(std::move(pair)) {}

    http::ClientPair clients;
    // Taken on the transfer's strand, given back on the group's lane.
    std::atomic<std::size_t> seated{0};
};

ConnectionGroups::Seat::Seat(std::shared_ptr<Group> group) : group_(std::move(group)) {
    group_->seated.fetch_add(1);
}

// A seat that is assigned to first leaves its own group, so that group's count drops; the
// moved-from seat's handle is left empty, and its destructor then does nothing.
ConnectionGroups::Seat& ConnectionGroups::Seat::operator=(Seat&& other) noexcept {
    if (this != &other) {
        leave();
        group_ = std::move(other.group_);
    }
    return *this;
}

ConnectionGroups::Seat::~Seat() {
    leave();
}

void ConnectionGroups::Seat::leave() {
    if (group_) {
        group_->seated.fetch_sub(1);
        group_.reset();
    }
}

const http::ClientPair& ConnectionGroups::Seat::clients() const {
    return group_->clients;
}

rt::Executor ConnectionGroups::Seat::executor() const {
    return group_->clients.primary.executor();
}

ConnectionGroups ConnectionGroups::build(const http::ClientPair& job_clients,
                                         std::uint64_t connections) {
    ConnectionGroups groups;
    groups.groups_.push_back(std::make_shared<Group>(job_clients));
    // For example, 5 connections give (5+1)/2 = 3 groups, 0 gives 0 and is clamped to 1, and 20
    // gives 10 and is clamped to 4.
    groups.wanted_ = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        (connections + kConnectionsPerGroup - 1) / kConnectionsPerGroup, 1, kMaxGroups));
    return groups;
}

bool ConnectionGroups::add_group() {
    rt::Runtime* runtime = rt::Runtime::current();
    if (runtime != nullptr) {
        auto pair = http::build_client_pair(runtime->lane_executor(),
                                            groups_.front()->clients.primary.options());
        if (pair) {
            groups_.push_back(std::make_shared<Group>(std::move(pair).value()));
            return true;
        }
    }
    // A failed build lowers wanted_ to the present count, so later takes stop trying.
    wanted_ = groups_.size();
    return false;
}

ConnectionGroups::Seat ConnectionGroups::take() {
    auto fewest = std::min_element(
        groups_.begin(), groups_.end(),
        [](const auto& a, const auto& b) { return a->seated.load() < b->seated.load(); });
    // A group is built only when even the least-busy group has a task, and the seat then goes to
    // the new group, which is last in groups_.
    if ((*fewest)->seated.load() > 0 && groups_.size() < wanted_ && add_group()) {
        fewest = std::prev(groups_.end());
    }
    return Seat(*fewest);
}

}  // namespace vadm
