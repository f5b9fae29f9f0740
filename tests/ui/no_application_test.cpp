// Without an application object there is no platform to show a window on.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "ui/main_window.hpp"

namespace vadm::ui {
namespace {

TEST(MainWindowWithoutApplication, CreateFailsWithoutAWindow) {
    // This test needs the process to have no application object yet.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    Result<std::shared_ptr<MainWindow>> created = MainWindow::create();
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message(), "Could not create the main window");
    // The chain holds exactly two entries: the top message and, second, its cause.
    ASSERT_EQ(created.error().chain().size(), 2U);
    EXPECT_EQ(created.error().chain()[1],
              "No graphical application object exists to show a window.");
}

TEST(MainWindowWithoutApplication, ANonGraphicalApplicationIsNotEnough) {
    int argc = 1;
    char name[] = "vadm_ui_no_application_test";
    char* argv[] = {name, nullptr};
    // A non-graphical core application exists only for this test's scope and is destroyed when it
    // ends.
    QCoreApplication app(argc, argv);
    Result<std::shared_ptr<MainWindow>> created = MainWindow::create();
    ASSERT_FALSE(created.ok());
    // A core application still provides no window, so creation fails with the same top message.
    EXPECT_EQ(created.error().message(), "Could not create the main window");
}

}  // namespace
}  // namespace vadm::ui
