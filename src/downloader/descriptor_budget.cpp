#include "downloader/descriptor_budget.hpp"

#include <algorithm>

namespace vadm {
namespace {

// The endpoint keeps up to 128 connections; the window, the store, the runtime's loops and
// the libraries hold some more.
constexpr std::uint64_t kKeptForTheRest = 256;
// A download: the probe's socket and the watch's copy of it, the output and its metadata,
// and its client pair: each client's curl pool keeps a socket pair to wake itself.
constexpr std::uint64_t kPerDownload = 8;
// A segment connection: its socket, the watch's copy and its output handle, and half of the
// client pair of its connection group (a group serves two connections).
constexpr std::uint64_t kPerConnection = 5;

}  // namespace

SharedDescriptorBudget make_descriptor_budget(std::uint64_t open_files) {
    const std::uint64_t left =
        open_files > kKeptForTheRest * 2 ? open_files - kKeptForTheRest : open_files / 2;
    const std::size_t downloads = std::max<std::size_t>(left / 3 / kPerDownload, 4);
    const std::size_t connections = std::max<std::size_t>(left * 2 / 3 / kPerConnection, 8);
    return std::make_shared<DescriptorBudget>(downloads, connections);
}

}  // namespace vadm
