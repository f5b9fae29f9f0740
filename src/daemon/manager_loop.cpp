#include "daemon/manager_loop.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <string>
#include <utility>
#include <variant>

#include "common/console.hpp"
#include "daemon/manager_commands.hpp"
#include "daemon/manager_events.hpp"

namespace vadm {
namespace {

// Picks the command's function; each returns the task that carries the command out.
struct Dispatch {
    ManagerState& state;

    rt::Task<void> operator()(command::StartDownload c) {
        return commands::start_download(state, std::move(c));
    }
    rt::Task<void> operator()(command::PromptDownload c) {
        return commands::prompt_download(state, std::move(c));
    }
    rt::Task<void> operator()(command::PauseDownload c) {
        return commands::pause_download(state, std::move(c));
    }
    rt::Task<void> operator()(command::ResumeDownload c) {
        return commands::resume_download(state, std::move(c));
    }
    rt::Task<void> operator()(command::CancelDownload c) {
        return commands::cancel_download(state, std::move(c));
    }
    rt::Task<void> operator()(command::PauseAll) { return commands::pause_all(state); }
    rt::Task<void> operator()(command::ResumeAll) { return commands::resume_all(state); }
    rt::Task<void> operator()(command::CancelIncomplete) {
        return commands::cancel_incomplete(state);
    }
    rt::Task<void> operator()(command::ClearCompleted) { return commands::clear_completed(state); }
    rt::Task<void> operator()(command::OpenFile c) {
        return commands::open_file(state, std::move(c));
    }
    rt::Task<void> operator()(command::OpenFolder c) {
        return commands::open_folder(state, std::move(c));
    }
    rt::Task<void> operator()(command::RemoveFromList c) {
        return commands::remove_from_list(state, std::move(c));
    }
    rt::Task<void> operator()(command::SaveSettings c) {
        return commands::save_settings(state, std::move(c));
    }
};

// One command. Every outcome of a command is a text for the window; an error that escapes
// one all the same (such as memory running out) is written as a diagnostic line, and the
// manager goes on with the next command. An abort of the manager passes through.
rt::Task<void> carry_out(ManagerState& state, ManagerCommand command) {
    try {
        auto task = std::visit(Dispatch{state}, std::move(command));
        co_await std::move(task);
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::operation_aborted) {
            throw;
        }
        console_line(std::string("Manager command failed: ") + error.what());
    } catch (const std::exception& error) {
        console_line(std::string("Manager command failed: ") + error.what());
    }
}

}  // namespace

rt::Task<void> run_manager_loop(ManagerState state) {
    auto send = send_download_list(state);
    co_await std::move(send);
    state.ui_events.send(ui_event::Settings{state.settings});
    while (true) {
        auto receive = state.commands.recv();
        auto command = co_await std::move(receive);
        if (!command) {
            break;
        }
        prune_finished_jobs(state);
        auto step = carry_out(state, std::move(*command));
        co_await std::move(step);
    }
}

}  // namespace vadm
