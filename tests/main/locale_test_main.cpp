#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "comma_locale.hpp"

// The program's QApplication takes the process locale from the environment, so these tests
// start theirs under a comma-decimal locale, as a German desktop would. Where none can be had
// the tests skip.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
        qputenv("QT_QUICK_BACKEND", "software");
    }
    if (const auto name = vadm::test::comma_decimal_locale()) {
        ::setenv("LC_ALL", name->c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
