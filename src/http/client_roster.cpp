#include "http/client_roster.hpp"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <vector>

#include "http/http_core.hpp"

namespace vadm::http::detail {
namespace {

// Holds a loop's roster and tells it of the loop's shutdown. The roster is shared with the
// clients, which may go after the service (while the loop destroys what it still holds).
class RosterService final : public asio::execution_context::service {
  public:
    using key_type = RosterService;
    static inline asio::execution_context::id id;

    explicit RosterService(asio::execution_context& context)
        : service(context), roster(std::make_shared<ClientRoster>()) {}

    const std::shared_ptr<ClientRoster> roster;

  private:
    void shutdown() override { roster->abandon_all(); }
};

}  // namespace

std::shared_ptr<ClientRoster> ClientRoster::of(const rt::Executor& executor) {
    asio::execution_context& context = asio::query(executor, asio::execution::context);
    return asio::use_service<RosterService>(context).roster;
}

void ClientRoster::enlist(const std::shared_ptr<ClientCore>& core) {
    std::lock_guard lock(mutex_);
    cores_.emplace(core.get(), core);
}

void ClientRoster::strike(const ClientCore* core) {
    std::lock_guard lock(mutex_);
    cores_.erase(core);
}

void ClientRoster::abandon_all() {
    std::vector<std::shared_ptr<ClientCore>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, weak] : cores_) {
            if (auto core = weak.lock()) {
                live.push_back(std::move(core));
            }
        }
    }
    // Outside the lock: what the dropped waits held may end clients, which strike themselves.
    for (const auto& core : live) {
        core->abandon();
    }
}

}  // namespace vadm::http::detail
