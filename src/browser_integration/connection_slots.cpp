/*
 * Keeps the endpoint's table of open connections, each marked with when it went quiet or as busy,
 * under one mutex so that the listener and the connection tasks on other threads can share it. The
 * listener calls admit for each accepted socket and closes whatever ids come back in to_close.
 * Each connection then reports waiting, received or busy as it moves through a request, and
 * reports closed when it ends. idle_limit reads the same count to shorten waits once the table is
 * crowded.
 */
#include "browser_integration/connection_slots.hpp"

#include <algorithm>

namespace vadm {

ConnectionSlots::Admission ConnectionSlots::admit(rt::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    Admission admission;
    // Records the id for the listener and erases it, handing back the next iterator so that the
    // sweep below can go on.
    const auto close = [&](auto it) {
        admission.to_close.push_back(it->first);
        return connections_.erase(it);
    };
    if (connections_.size() >= limits_.crowded) {
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Busy entries hold no time, so the sweep never picks them.
            const bool stale = it->second && now - *it->second >= limits_.crowded_idle_timeout;
            it = stale ? close(it) : std::next(it);
        }
    }
    // These ids stay in to_close even when the new connection is then refused.
    if (connections_.size() >= limits_.cap) {
        const auto longest_quiet = std::min_element(
            connections_.begin(), connections_.end(), [](const auto& a, const auto& b) {
                // Busy ones sort last.
                if (a.second && b.second) {
                    return *a.second < *b.second;
                }
                return a.second.has_value() && !b.second.has_value();
            });
        // With an empty table (cap 0) min_element gives end. If the least entry is busy, every
        // entry is busy. Either way nothing is admitted.
        if (longest_quiet == connections_.end() || !longest_quiet->second) {
            return admission;
        }
        close(longest_quiet);
    }
    // Ids only grow and are never reused, so a late report from a closed connection finds nothing.
    admission.admitted = next_id_++;
    connections_.emplace(*admission.admitted, now);
    return admission;
}

void ConnectionSlots::waiting(Id id, rt::Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (const auto it = connections_.find(id); it != connections_.end()) {
        it->second = now;
    }
}

void ConnectionSlots::received(Id id, rt::Clock::time_point now) {
    // A piece of a request counts as a sign of life just as the end of an answer does.
    waiting(id, now);
}

void ConnectionSlots::busy(Id id) {
    std::lock_guard lock(mutex_);
    if (const auto it = connections_.find(id); it != connections_.end()) {
        it->second.reset();
    }
}

void ConnectionSlots::closed(Id id) {
    std::lock_guard lock(mutex_);
    connections_.erase(id);
}

rt::Clock::duration ConnectionSlots::idle_limit(rt::Clock::duration normal) const {
    std::lock_guard lock(mutex_);
    // With normal 30 s, 96 or more open and a crowded timeout of 5 s, this gives 5 s.
    return connections_.size() >= limits_.crowded ? std::min(normal, limits_.crowded_idle_timeout)
                                                  : normal;
}

}  // namespace vadm
