#include "downloader/progress_forwarder.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "download_store/records.hpp"
#include "messages/list_events.hpp"

namespace vadm {
namespace {

using Instant = ForwarderOptions::Instant;

// Whether `period` has passed since `since`; time that runs backwards counts as none passed.
bool has_passed(Instant now, Instant since, std::chrono::milliseconds period) {
    const auto elapsed = now > since ? now - since : Instant::duration::zero();
    return elapsed >= period;
}

// The bytes a report shows: never more than the total once that is known. A server may send
// more than it announced, and the window would show a download past its end.
std::uint64_t shown_bytes(const job_event::BytesProgress& progress) {
    return progress.total_bytes > 0 ? std::min(progress.downloaded_bytes, progress.total_bytes)
                                    : progress.downloaded_bytes;
}

// The store's lock; without a trip through the lock's queue when it is free.
rt::Task<GuardedStore::Guard> lock_store(const SharedStore& store) {
    if (auto guard = store->try_lock()) {
        co_return std::move(*guard);
    }
    auto lock = store->lock();
    co_return co_await std::move(lock);
}

// Whether no forwarder of the store has saved within the shared period.
bool shared_save_due(GuardedStore& store, const GuardedStore::Guard& guard, Instant now) {
    const auto& last = store.last_progress_save(guard);
    return !last || has_passed(now, *last, kAllProgressSavesPeriod);
}

// Asks for a save of the list of a holder of the store's lock and notes it for the other
// forwarders.
void save_and_note(GuardedStore& store, const GuardedStore::Guard& guard, Instant now,
                   const ForwarderOptions& options) {
    store.last_progress_save(guard) = now;
    store.save_soon(guard);
    if (options.saved) {
        options.saved(*guard);
    }
}

}  // namespace

rt::Task<void> forward_job_events(std::string id, JobEventReceiver events, SharedStore store,
                                  UiEventSender ui_events, std::shared_ptr<rt::AbortFence> fence,
                                  ForwarderOptions options) {
    // Set so that the first event of each kind passes its throttle.
    const Instant started = options.now();
    Instant last_progress = started - kProgressEventPeriod;
    Instant last_list = started - kListEventPeriod;
    Instant last_save = started - kStoreSavePeriod;

    while (true) {
        // Events already queued are taken without a trip through the scheduler.
        std::optional<JobEvent> event = events.try_recv();
        if (!event) {
            auto receive = events.recv();
            event = co_await std::move(receive);
        }
        if (!event) {
            co_return;
        }

        if (const auto* size = std::get_if<job_event::SizeKnown>(&*event)) {
            const Instant now = options.now();
            {
                auto lock = lock_store(store);
                auto guard = co_await std::move(lock);
                auto pass = fence->enter();
                if (!pass) {
                    co_return;
                }
                set_record_progress(guard->downloads, id, 0, size->total_bytes, 0.0);
                if (shared_save_due(*store, guard, now)) {
                    save_and_note(*store, guard, now, options);
                    last_save = now;
                }
                send_change(ui_events, record_changed(guard->downloads, id));
            }
            ui_events.send(ui_event::Progress{id, 0, size->total_bytes, 0.0});
            last_progress = now;
            last_list = now;
            continue;
        }

        if (const auto* progress = std::get_if<job_event::BytesProgress>(&*event)) {
            const Instant now = options.now();
            const std::uint64_t downloaded = shown_bytes(*progress);
            {
                auto lock = lock_store(store);
                auto guard = co_await std::move(lock);
                auto pass = fence->enter();
                if (!pass) {
                    co_return;
                }
                set_record_progress(guard->downloads, id, downloaded, progress->total_bytes,
                                    progress->speed_bps);
                if (has_passed(now, last_save, kStoreSavePeriod) &&
                    shared_save_due(*store, guard, now)) {
                    save_and_note(*store, guard, now, options);
                    last_save = now;
                }
                // Progress first, then the list, both while the record is as they show it.
                if (has_passed(now, last_progress, kProgressEventPeriod)) {
                    last_progress = now;
                    ui_events.send(ui_event::Progress{id, downloaded, progress->total_bytes,
                                                      progress->speed_bps});
                }
                if (has_passed(now, last_list, kListEventPeriod)) {
                    last_list = now;
                    send_change(ui_events, record_changed(guard->downloads, id));
                }
            }
            continue;
        }

        // JobDone: the record as the transfer left it.
        {
            auto lock = lock_store(store);
            auto guard = co_await std::move(lock);
            auto pass = fence->enter();
            if (!pass) {
                co_return;
            }
            send_change(ui_events, record_changed(guard->downloads, id));
        }
    }
}

}  // namespace vadm
