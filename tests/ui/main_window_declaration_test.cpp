// What a window demands of the component's declaration: every property the facade uses is
// declared and writable, or the window is not created; and a write the component refuses does
// not pass unnoticed.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>

#include "support/temp_dir.hpp"
#include "ui/main_window.hpp"
#include "ui/window_properties.hpp"

namespace vadm::ui::test {
namespace {

using vadm::test::TempDir;
using vadm::test::write_file;

QString own_declaration() {
    QFile file(QStringLiteral(":/qt/qml/VaDM/Ui/MainWindow.qml"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// The window's own declaration with the line that declares `name` replaced, written as a file
// that reaches the other components through the module. In the replacement \1 stands for the
// line's indent and \2 for the rest of it; an empty one removes the line. Adds a failure when
// no line declares the property.
class EditedDeclaration {
  public:
    EditedDeclaration(const char* name, const QString& replacement) {
        QString qml = own_declaration();
        const QRegularExpression line(
            QStringLiteral(R"(^( *)(property +\S+ +%1 *:.*\n))").arg(QString::fromLatin1(name)),
            QRegularExpression::MultilineOption);
        EXPECT_TRUE(qml.contains(line)) << "No line declares " << name;
        qml.replace(line, replacement);
        write_file(dir_ / "MainWindow.qml", ("import VaDM.Ui\n" + qml).toStdString());
    }

    [[nodiscard]] QUrl url() const {
        return QUrl::fromLocalFile(QString::fromStdString((dir_ / "MainWindow.qml").string()));
    }

  private:
    TempDir dir_;
};

// The same edit of every listed property, each alone, ends creation with the window-creation
// error, whose cause names that property.
void expect_every_property_is_demanded(const char* edit, const char* cause_before,
                                       const char* cause_after) {
    for (const char* name : kWindowProperties) {
        SCOPED_TRACE(name);
        EditedDeclaration declaration(name, QString::fromLatin1(edit));
        Result<std::shared_ptr<MainWindow>> created = MainWindow::create(declaration.url());
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().message(), "Could not create the main window");
        ASSERT_EQ(created.error().chain().size(), 2U) << created.error().report();
        EXPECT_EQ(created.error().chain()[1], cause_before + std::string(name) + cause_after);
    }
}

TEST(MainWindowDeclaration, TheOwnDeclarationMadeAFileElsewhereMakesAWindow) {
    // The edits below go the same way; only the edited line differs.
    EditedDeclaration unchanged("status_ok", QStringLiteral("\\1\\2"));
    Result<std::shared_ptr<MainWindow>> created = MainWindow::create(unchanged.url());
    ASSERT_TRUE(created.ok()) << created.error().report();
}

TEST(MainWindowDeclaration, AListedPropertyTheComponentLacksEndsCreationNamingIt) {
    expect_every_property_is_demanded("", "The window component has no property ", ".");
}

TEST(MainWindowDeclaration, AListedPropertyTheComponentCannotWriteEndsCreationNamingIt) {
    expect_every_property_is_demanded("\\1readonly \\2", "The window component's property ",
                                      " cannot be written.");
}

TEST(MainWindowDeclarationDeathTest, AWriteTheComponentRefusesStopsTheProgramNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EditedDeclaration declaration("selected_id",
                                  QStringLiteral("\\1property int selected_id: 0\n"));
    Result<std::shared_ptr<MainWindow>> created = MainWindow::create(declaration.url());
    ASSERT_TRUE(created.ok()) << created.error().report();
    std::shared_ptr<MainWindow> window = std::move(created).value();
    EXPECT_DEATH(window->set_selected_id("dl-17"),
                 "refused a value of type QString for its property selected_id");
}

}  // namespace
}  // namespace vadm::ui::test
