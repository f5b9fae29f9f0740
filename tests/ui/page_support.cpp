/*
 * Provides the shared helpers for the page tests. It finds items by objectName in the Quick item
 * tree, maps rectangles between items, pumps events, clicks, types, activates windows and saves
 * screenshots. It lists the static accessible texts, builds sample download rows, and provides
 * CallbackLog, which records every MainWindow callback as a text line.
 */
#include "page_support.hpp"

#include <QAccessible>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>
#include <functional>

#include "quick_harness.hpp"

namespace vadm::ui::test {

namespace {

// Walks depth first in pre-order; in first mode it returns at the first match, and in all mode it
// also searches a match's children, so nested items with the same name are all returned.
void collect(QQuickItem* at, const QString& name, std::vector<QQuickItem*>& found, bool first) {
    // A non-empty result in first mode prunes every remaining sibling and subtree.
    if (at == nullptr || (first && !found.empty())) {
        return;
    }
    if (at->objectName() == name) {
        found.push_back(at);
        if (first) {
            return;
        }
    }
    for (QQuickItem* child : at->childItems()) {
        collect(child, name, found, first);
    }
}

}  // namespace

QQuickItem* find_below(QQuickItem* root, const char* name) {
    std::vector<QQuickItem*> found;
    collect(root, QString::fromLatin1(name), found, true);
    return found.empty() ? nullptr : found.front();
}

// Like find_below, but a missing item also adds a non-fatal failure; the null is still returned
// and the test continues.
QQuickItem* below(QQuickItem* root, const char* name) {
    QQuickItem* found = find_below(root, name);
    if (found == nullptr) {
        ADD_FAILURE() << "No item named " << name;
    }
    return found;
}

std::vector<QQuickItem*> all_below(QQuickItem* root, const char* name) {
    std::vector<QQuickItem*> found;
    collect(root, QString::fromLatin1(name), found, false);
    return found;
}

QRectF rect_in(const QQuickItem& item, const QQuickItem& ancestor) {
    // Maps the item's own 0,0,width,height rectangle into the ancestor's coordinates.
    return ancestor.mapRectFromItem(&item, QRectF(0, 0, item.width(), item.height()));
}

void polish(QQuickWindow& window) {
    // A grab polishes every item and renders at once, without spinning the event loop, so a
    // manual animation clock sees no time pass.
    EXPECT_FALSE(window.grabWindow().isNull()) << "The window could not be drawn.";
}

// The second pass handles events posted while deferred deletions ran.
void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

void click(QQuickWindow& window, const QQuickItem& item) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, scene_center(item));
}

bool activate(QQuickWindow& window) {
    window.requestActivate();
    // Returns whether the window became active before QTest's wait gave up.
    return QTest::qWaitForWindowActive(&window);
}

void type_text(QQuickWindow& window, const char* text) {
    // One key click per char, so the text is typed byte by byte.
    for (const char* c = text; *c != '\0'; ++c) {
        QTest::keyClick(&window, *c);
    }
}

void save_screenshot(QQuickWindow& window, const char* file) {
    const QString folder = QStringLiteral(VADM_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QImage image = window.grabWindow();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(folder + QLatin1Char('/') + QString::fromLatin1(file)));
}

std::vector<std::string> accessible_texts(QQuickWindow& window) {
    std::vector<std::string> texts;
    for (const auto& [role, name] : accessible_elements(window)) {
        if (role == QAccessible::StaticText) {
            texts.push_back(name);
        }
    }
    return texts;
}

// Only id, status and progress vary; the other fields are fixed, and the file-style string joins
// id and status, e.g. "a" and "paused" give "a-paused.iso".
DownloadRowData sample_row(const std::string& id, const std::string& status, float progress) {
    return DownloadRowData{"4.25 MB / 10.00 MB",
                           id + "-" + status + ".iso",
                           id,
                           "42.5%",
                           progress,
                           "1.20 MB/s",
                           status};
}

CallbackLog::CallbackLog(MainWindow& window) {
    // Every handler below appends through rec, which captures this, so the log must outlive any
    // call the window makes to them.
    auto rec = [this](std::string line) { lines_.push_back(std::move(line)); };
    // Builds a handler that records name(id) for callbacks taking one id.
    auto id_handler = [rec](const char* name) {
        return [rec, name](const std::string& id) { rec(std::string(name) + "(" + id + ")"); };
    };
    // Builds a handler that records name() for callbacks taking no arguments.
    auto plain = [rec](const char* name) { return [rec, name] { rec(std::string(name) + "()"); }; };
    window.on_start_download([rec](const std::string& u, const std::string& o, int32_t c) {
        rec("start_download(" + u + "," + o + "," + std::to_string(c) + ")");
    });
    window.on_confirm_prompt([rec](const std::string& id, const std::string& u,
                                   const std::string& f, const std::string& c, bool r) {
        rec("confirm_prompt(" + id + "," + u + "," + f + "," + c + "," + (r ? "true" : "false") +
            ")");
    });
    window.on_cancel_prompt(plain("cancel_prompt"));
    // Only the id is recorded; the other three strings are ignored.
    window.on_prompt_later([rec](const std::string& id, const std::string&, const std::string&,
                                 const std::string&) { rec("prompt_later(" + id + ")"); });
    window.on_browse_prompt_folder(plain("browse_prompt_folder"));
    window.on_add_category(plain("add_category"));
    window.on_pause_download(id_handler("pause_download"));
    window.on_resume_download(id_handler("resume_download"));
    window.on_cancel_download(id_handler("cancel_download"));
    window.on_pause_all(plain("pause_all"));
    window.on_resume_all(plain("resume_all"));
    window.on_cancel_incomplete(plain("cancel_incomplete"));
    window.on_clear_completed(plain("clear_completed"));
    window.on_open_file(id_handler("open_file"));
    window.on_open_folder(id_handler("open_folder"));
    window.on_remove_from_list(id_handler("remove_from_list"));
    // Records the six integers in argument order, followed by the directory.
    window.on_save_settings([rec](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f,
                                  const std::string& dir) {
        rec("save_settings(" + std::to_string(a) + "," + std::to_string(b) + "," +
            std::to_string(c) + "," + std::to_string(d) + "," + std::to_string(e) + "," +
            std::to_string(f) + "," + dir + ")");
    });
    window.on_download_selected(id_handler("download_selected"));
}

}  // namespace vadm::ui::test
