#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "downloader/http_fallback.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The connections of one segmented download, spread over a few of the runtime's transfer
// lanes. One lane thread carries about as much as one connection can: the kernel's copies
// from the socket and into the file take its core. So a download gets a client pair of its
// own on each of a few lanes, and a segment task runs on the lane of the pair it sends with:
// a chunk still goes from its connection to the file on one thread, with nothing handed over.
class ConnectionGroups {
    struct Group;

  public:
    // Connections that share one lane: two keep its thread busy while one waits for data.
    static constexpr std::uint64_t kConnectionsPerGroup = 2;
    // Beyond four lanes, writers of one file mostly wait for each other in the file system.
    static constexpr std::size_t kMaxGroups = 4;

    // A place in a group for one segment task, counted there until it is destroyed.
    class Seat {
      public:
        Seat(Seat&&) noexcept = default;
        Seat& operator=(Seat&& other) noexcept;
        Seat(const Seat&) = delete;
        Seat& operator=(const Seat&) = delete;
        ~Seat();

        [[nodiscard]] const http::ClientPair& clients() const;
        // The strand of the group's clients, where the task runs.
        [[nodiscard]] rt::Executor executor() const;

      private:
        friend class ConnectionGroups;
        explicit Seat(std::shared_ptr<Group> group);
        void leave();

        std::shared_ptr<Group> group_;
    };

    // The job's own pair, and room for one more group for every further
    // kConnectionsPerGroup connections (at most kMaxGroups in all), each with a pair of its
    // own on the next lane of the caller's runtime, built with the job pair's settings.
    static ConnectionGroups build(const http::ClientPair& job_clients, std::uint64_t connections);

    // A seat in the group with the fewest tasks, the earliest group on a tie, so that a task
    // that follows a finished one gets its idle connection. When every group has a task and
    // there is room for another, the new group is built now and the seat is there: a pair
    // holds descriptors (each curl pool keeps a socket pair to wake itself), so a download
    // whose connections wait for places holds only the pairs of those that have one. A pair
    // that cannot be built leaves the download with the groups it has. Called on the
    // transfer's strand only, inside the runtime that build() was called in.
    [[nodiscard]] Seat take();

    [[nodiscard]] std::size_t size() const { return groups_.size(); }

  private:
    // Builds the next group's pair; false (and no further tries) when it cannot be built.
    bool add_group();

    std::vector<std::shared_ptr<Group>> groups_;
    std::size_t wanted_ = 1;
};

}  // namespace vadm
