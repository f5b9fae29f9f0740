/*
 * Provides a gtest fixture that creates a real main window, shows it and waits until it is
 * exposed. Beside the window it holds a downloads cache, a prompt table and a command channel,
 * which tests pass into the code under test. Tests read state back through cached(), which looks
 * ids up in the cache in the order given, and through sent(), which drains the commands waiting at
 * the receiver. The window is made in SetUp, so window(), quick() and weak() are usable only after
 * SetUp has passed. A helper builds download records with a url derived from the id.
 */
#pragma once

#include <gtest/gtest.h>

#include <QQuickWindow>
#include <QTest>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "main/shared_state.hpp"
#include "messages/messages.hpp"
#include "ui/main_window.hpp"

namespace vadm::test {

// A real main window, shown on the offscreen platform, with the two shared objects and a real
// command channel.
class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<std::shared_ptr<ui::MainWindow>> created = ui::MainWindow::create();
        // A failed creation stops the test here with the error report, so the accessors below
        // never dereference an empty window_.
        ASSERT_TRUE(created.ok()) << created.error().report();
        window_ = std::move(created).value();
        window_->window().show();
        // Setup fails if the platform never exposes the window within QTest's default wait, rather
        // than letting tests read a window that was never shown.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&quick()));
    }

    ui::MainWindow& window() { return *window_; }
    QQuickWindow& quick() { return window_->window().quick_window(); }
    // The weak pointer does not keep the window alive; window_ holds it for the fixture's
    // lifetime.
    std::weak_ptr<ui::MainWindow> weak() { return window_; }

    // What the cache holds under each of the ids, in their order.
    std::vector<std::optional<DownloadRecord>> cached(const std::vector<std::string>& ids) const {
        std::vector<std::optional<DownloadRecord>> held;
        for (const std::string& id : ids) {
            held.push_back(cache_->find(id));
        }
        return held;
    }

    // Every command sent so far, in order.
    std::vector<ManagerCommand> sent() {
        std::vector<ManagerCommand> commands;
        // The loop ends at the first empty result, so a later call returns only commands sent
        // after this one.
        while (std::optional<ManagerCommand> next = receiver_.try_recv()) {
            commands.push_back(std::move(*next));
        }
        return commands;
    }

    std::shared_ptr<ui::MainWindow> window_;
    SharedDownloadsCache cache_ = std::make_shared<DownloadsCache>();
    SharedPendingPrompts prompts_ = std::make_shared<PendingPrompts>();
    std::pair<CommandSender, CommandReceiver> channel_ = rt::make_channel<ManagerCommand>();
    // Both references bind to the two ends of channel_, which is declared above them and so is
    // built first.
    CommandSender& sender_ = channel_.first;
    CommandReceiver& receiver_ = channel_.second;
};

inline DownloadRecord make_record(std::string id, std::string output_file, DownloadStatus status,
                                  std::uint64_t downloaded, std::uint64_t total, double speed) {
    DownloadRecord r;
    r.id = std::move(id);
    // Reads r.id, because the parameter id has already been moved from.
    r.url = "https://files.test/" + r.id;
    r.output_file = std::move(output_file);
    r.status = status;
    r.downloaded_bytes = downloaded;
    r.total_bytes = total;
    r.speed_bps = speed;
    return r;
}

}  // namespace vadm::test
