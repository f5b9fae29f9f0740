/*
 * Gives each test a main window made by MainWindow::create and already shown and exposed. A failed
 * creation reports its error and ends SetUp, so the test body never dereferences an empty window_;
 * the helpers reach the Quick window and named items through it.
 */
#pragma once

#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "quick_harness.hpp"
#include "ui/main_window.hpp"

namespace vadm::ui::test {

// A main window made through the facade, shown on the offscreen platform.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Result<std::shared_ptr<MainWindow>> created = MainWindow::create();
        ASSERT_TRUE(created.ok()) << created.error().report();
        window_ = std::move(created).value();
        ASSERT_TRUE(show_and_expose(quick()));
    }

    MainWindow& window() { return *window_; }
    QQuickWindow& quick() { return window_->window().quick_window(); }
    QQuickItem* find(const char* name) { return item(quick(), name); }

    std::shared_ptr<MainWindow> window_;
};

}  // namespace vadm::ui::test
