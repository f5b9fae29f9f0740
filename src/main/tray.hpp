#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace vadm {

// The tray menu: "Show VaDM", a separator and "Quit VaDM". Choosing an item queues its id on
// the process-wide tray menu queue (platform/tray_queue.hpp), which the tray thread polls.
struct TrayMenu {
    std::unique_ptr<QMenu> menu;
    QAction* show_item = nullptr;  // owned by the menu
    QAction* quit_item = nullptr;  // owned by the menu
    std::string show_id;
    std::string quit_id;
};

[[nodiscard]] Result<TrayMenu> build_tray_menu();

// Decodes a PNG (or any image Qt recognises by its content) into the tray icon, through
// 8-bit RGBA. `png` is the embedded asset's bytes.
[[nodiscard]] Result<QIcon> load_tray_icon(const QByteArray& png);

// The embedded "assets/vadm-tray.png".
[[nodiscard]] QByteArray embedded_tray_image();

// The icon in the notification area with the menu and the tooltip "Vastrel Download Manager".
// Where the desktop has no notification area, the icon exists but is not shown.
[[nodiscard]] Result<std::unique_ptr<QSystemTrayIcon>> create_tray_icon(TrayMenu& menu,
                                                                        const QIcon& icon);

}  // namespace vadm
