#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "download_store/download_record.hpp"
#include "messages/messages.hpp"
#include "runtime/abort_fence.hpp"
#include "runtime/task.hpp"

namespace vadm {

// The forwarder's throttles: at most one Progress event, one change of its record for the
// window's list and one save of the store per period, however fast the transfer reports
// chunks.
inline constexpr std::chrono::milliseconds kProgressEventPeriod{120};
inline constexpr std::chrono::milliseconds kListEventPeriod{600};
inline constexpr std::chrono::milliseconds kStoreSavePeriod{2000};
// Progress saves of all forwarders of one store together: at most one per period. Each save
// rewrites the whole list, so without it the disk writes would grow with the list's length
// times the running downloads. The progress a forwarder could not save rides on the next
// save of any kind.
inline constexpr std::chrono::milliseconds kAllProgressSavesPeriod{1000};

struct ForwarderOptions {
    using Instant = std::chrono::steady_clock::time_point;

    // The clock of the throttles. It is asked once when the forwarder starts and once for each
    // SizeKnown and each BytesProgress event, in that order; tests hand in their own instants.
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
    // Told of every save of the store the forwarder asks for (with the list as it asked);
    // for tests that count saves. The store's saver makes the save a moment later, with
    // whatever else changed meanwhile (StoreSaver).
    std::function<void(const DownloadStore&)> saved;
};

// Turns the job-event stream of one download into record updates, throttled saves of the store
// and throttled Progress events and changes of its record (DownloadChanges) for the window. Runs
// until every sender of the job-event queue is gone and the queue is drained. Neither the record
// nor an event shows more bytes than the total, once that is known.
//
// A save is asked for when this forwarder's own period has passed (SizeKnown: always) and no
// forwarder of the store asked within kAllProgressSavesPeriod. The events about the list are
// sent while the store is locked, so that the window gets the changes of the list in the
// order in which they were made.
//
// Every change of the store passes `fence` while the store is locked; once the fence is closed
// (the job was paused or cancelled) the forwarder changes nothing more, sends nothing more and
// ends.
rt::Task<void> forward_job_events(std::string id, JobEventReceiver events, SharedStore store,
                                  UiEventSender ui_events, std::shared_ptr<rt::AbortFence> fence,
                                  ForwarderOptions options = {});

}  // namespace vadm
