#pragma once

#include <gtest/gtest.h>

#include <QPoint>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>
#include <string>
#include <vector>

#include "ui/download_row_data.hpp"
#include "ui/main_window.hpp"

namespace vadm::ui::test {

// The first item at or below `root` in the visual tree with that object name; null when none.
QQuickItem* find_below(QQuickItem* root, const char* name);
// The same, adding a failure when there is none.
QQuickItem* below(QQuickItem* root, const char* name);
// Every item at or below `root` with that object name, in tree order.
std::vector<QQuickItem*> all_below(QQuickItem* root, const char* name);

// The item's rectangle in the coordinates of `ancestor`.
QRectF rect_in(const QQuickItem& item, const QQuickItem& ancestor);

// Brings every layout of the window up to date; layouts arrange their children only when the
// window polishes them before a frame.
void polish(QQuickWindow& window);

// Lets queued work run and deletes what was scheduled for deletion (pages and rows that went).
void settle();

// A left click in the middle of the item, through the window as a pointer would.
void click(QQuickWindow& window, const QQuickItem& item);

// Gives the window keyboard focus; false when the platform never did.
bool activate(QQuickWindow& window);

// Types the text, one key at a time, into whatever has the window's focus.
void type_text(QQuickWindow& window, const char* text);

// Saves a grab of the window as VADM_BINARY_DIR/screenshots/<file>.
void save_screenshot(QQuickWindow& window, const char* file);

// The labels of every text element the window exposes, in tree order.
std::vector<std::string> accessible_texts(QQuickWindow& window);

// A row of the download list with values that tell the status apart.
DownloadRowData sample_row(const std::string& id, const std::string& status, float progress);

// Installs a handler for every callback of the window and writes each raised one as a line,
// such as "pause_download(dl-1)".
class CallbackLog {
  public:
    explicit CallbackLog(MainWindow& window);
    [[nodiscard]] const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

  private:
    std::vector<std::string> lines_;
};

}  // namespace vadm::ui::test
