/*
 * Builds the manager's starting state: loads the download store, shares it behind a mutex, and
 * sizes one descriptor budget from the process's open-file limit.
 */
#include "daemon/manager_state.hpp"

#include <memory>
#include <utility>

#include "download_store/store_file.hpp"
#include "platform/open_file_limit.hpp"

namespace vadm {

rt::Task<Result<ManagerState>> load_manager_state(Config settings, CommandReceiver commands,
                                                  UiEventSender ui_events) {
    auto load = load_download_store();
    auto loaded = co_await std::move(load);
    if (!loaded) {
        // A failed load returns its error before anything else is built, so no state exists
        // without its store.
        co_return std::move(loaded).error();
    }
    auto store = std::make_shared<GuardedStore>(std::move(loaded).value());
    auto budget = make_descriptor_budget(platform::open_file_limit());
    co_return ManagerState{std::move(settings),
                           std::move(commands),
                           std::move(ui_events),
                           std::move(store),
                           JobTable{},
                           std::move(budget),
                           std::make_shared<http::TrustStores>()};
}

}  // namespace vadm
