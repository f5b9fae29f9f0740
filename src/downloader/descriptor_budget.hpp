#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "runtime/semaphore.hpp"

namespace vadm {

// How many downloads, and how many segment connections beside them, may hold descriptors at
// once. Every download holds a few (its probe's connection, kept for the transfer, the output
// and its metadata) and every segment connection three (the socket, the reactor's duplicate
// of it and a handle on the output). Without a bound, a page that hands over thousands of
// downloads in a few seconds runs the process out of descriptors: the endpoint can no longer
// accept, and the downloads fail or stall at random. Downloads past the bound wait, "Running",
// until one ends; a connection past it waits until one ends.
//
// Two pools, so that a download holding its place never waits for one that is held by a
// download waiting for its own connections.
struct DescriptorBudget {
    rt::Semaphore downloads;
    rt::Semaphore connections;

    DescriptorBudget(std::size_t downloads_at_once, std::size_t connections_at_once)
        : downloads(downloads_at_once), connections(connections_at_once) {}
};

using SharedDescriptorBudget = std::shared_ptr<DescriptorBudget>;

// The budget for a process that may have `open_files` descriptors open: a share is kept for
// the endpoint's connections, the window and the runtime, a third of the rest goes to
// downloads and two thirds to segment connections.
[[nodiscard]] SharedDescriptorBudget make_descriptor_budget(std::uint64_t open_files);

}  // namespace vadm
