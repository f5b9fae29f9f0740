/*
 * Posts each event to the UI thread as its own closure. A DownloadList closure instead reads its
 * records from a shared slot that the next list empties, so only the newest waiting list is
 * applied. The slot's mutex guards it between this forwarder thread and the UI thread.
 */
#include "main/ui_event_poster.hpp"

#include <utility>
#include <variant>

namespace vadm {

bool UiEventPoster::operator()(UiEvent event) {
    auto* list = std::get_if<ui_event::DownloadList>(&event);
    if (list == nullptr) {
        return post_(
            [apply = apply_, event = std::move(event)]() mutable { apply(std::move(event)); });
    }
    if (latest_) {
        std::optional<std::vector<DownloadRecord>> superseded;
        {
            std::lock_guard lock(latest_->mutex);
            superseded = std::exchange(latest_->records, std::nullopt);
        }
        // Released here, outside the lock, not when the UI thread reaches its closure.
    }
    auto pending = std::make_shared<PendingList>();
    pending->records = std::move(list->downloads);
    latest_ = pending;
    return post_([apply = apply_, pending = std::move(pending)] {
        std::optional<std::vector<DownloadRecord>> records;
        {
            std::lock_guard lock(pending->mutex);
            records = std::exchange(pending->records, std::nullopt);
        }
        // Empty when a newer list emptied the slot before the UI thread ran this closure.
        if (records) {
            apply(ui_event::DownloadList{std::move(*records)});
        }
    });
}

}  // namespace vadm
