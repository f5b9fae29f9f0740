/*
 * Counts the saves of the download store in a folder with a nonblocking inotify watch on file
 * creations and renames away from the folder. Each count query first drains every event queued so
 * far, so the counts only grow and show what the kernel had queued at the moment of the call.
 */
#include "support/store_writes.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string_view>

namespace vadm::test {
namespace {

// Only names that start with the store's name and a dot count; events on the store's own name, and
// events without a name, are passed over.
bool is_store_temporary(const inotify_event& event) {
    return event.len > 0 && std::string_view(event.name).starts_with("downloads.json.");
}

}  // namespace

StoreWrites::StoreWrites(const std::filesystem::path& folder)
    : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_FROM), 0) << folder;
}

StoreWrites::~StoreWrites() {
    ::close(fd_);
}

std::size_t StoreWrites::tried() {
    read_events();
    return tried_;
}

std::size_t StoreWrites::landed() {
    read_events();
    return landed_;
}

void StoreWrites::read_events() {
    // Each event is a header followed by len name bytes, so the loop steps over both; the
    // alignment lets the header be read in place from the buffer.
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    // The descriptor is nonblocking: once the queue is empty, read returns -1 and the drain ends.
    while ((got = ::read(fd_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (is_store_temporary(*event)) {
                tried_ += (event->mask & IN_CREATE) != 0;
                landed_ += (event->mask & IN_MOVED_FROM) != 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

}  // namespace vadm::test
