#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>

#include "runtime/task.hpp"

namespace vadm::http::detail {

class ClientCore;

// The HTTP clients whose strand belongs to one event loop. A request waiting in a client holds
// the task that waits for it, and that task's frames hold the client: only the client's own
// work (a reply, a failure, a cancel) ends the wait, and once the loop has stopped nothing
// does. So as the loop shuts down (when the runtime goes), its roster has every client still
// alive drop its requests and the waits parked in them, as the loop itself destroys the
// handlers it still holds; the tasks, clients, transfers and sockets then go in turn.
class ClientRoster {
  public:
    // The roster of the loop that runs `executor`, made with its first client.
    static std::shared_ptr<ClientRoster> of(const rt::Executor& executor);

    void enlist(const std::shared_ptr<ClientCore>& core);
    void strike(const ClientCore* core);

    // Called by the loop's shutdown, when none of its handlers runs any more.
    void abandon_all();

  private:
    std::mutex mutex_;
    std::unordered_map<const ClientCore*, std::weak_ptr<ClientCore>> cores_;
};

}  // namespace vadm::http::detail
