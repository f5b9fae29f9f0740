/*
 * Builds the tray menu, decodes the tray image and puts up the notification-area icon. Choosing a
 * menu item only pushes that item's id onto the tray queue; the tray thread compares it with the
 * ids kept in TrayMenu. The icon uses the menu without owning it, so the TrayMenu has to outlive
 * the icon.
 */
#include "main/tray.hpp"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <cstdint>

#include "platform/tray_queue.hpp"

namespace vadm {
namespace {

// An item's id is taken from the item itself, unique while the menu lives.
std::string item_id(const QAction* item) {
    // Two live objects never share an address, so the two items get different ids; an item at
    // address 4096 gets "tray-item-4096".
    return "tray-item-" + std::to_string(reinterpret_cast<std::uintptr_t>(item));
}

QAction* add_item(QMenu& menu, const char* label, std::string& id) {
    QAction* item = menu.addAction(QString::fromUtf8(label));
    if (item == nullptr) {
        return nullptr;
    }
    item->setEnabled(true);
    id = item_id(item);
    // The item is the connection's context, so the connection ends when the item is destroyed; the
    // lambda holds its own copy of the id.
    QObject::connect(item, &QAction::triggered, item, [id] { platform::push_tray_menu_event(id); });
    return item;
}

}  // namespace

Result<TrayMenu> build_tray_menu() {
    TrayMenu tray;
    tray.menu = std::make_unique<QMenu>();
    tray.show_item = add_item(*tray.menu, "Show VaDM", tray.show_id);
    QAction* separator = tray.menu->addSeparator();
    tray.quit_item = add_item(*tray.menu, "Quit VaDM", tray.quit_id);
    if (tray.show_item == nullptr || separator == nullptr || tray.quit_item == nullptr ||
        tray.menu->actions().size() != 3) {
        return Error("the menu refused an item").context("Failed to build tray menu");
    }
    return tray;
}

QByteArray embedded_tray_image() {
    QFile file(QStringLiteral(":/assets/vadm-tray.png"));
    if (!file.open(QIODevice::ReadOnly)) {
        // The empty array then fails to decode in load_tray_icon, which reports the error.
        return {};
    }
    return file.readAll();
}

Result<QIcon> load_tray_icon(const QByteArray& png) {
    const auto failed = [](Error cause) {
        return std::move(cause).context("Failed to load tray icon");
    };
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer);
    QImage decoded = reader.read();
    if (decoded.isNull()) {
        return failed(Error(reader.errorString().toStdString())
                          .context("Failed to decode assets/vadm-tray.png"));
    }
    const QImage rgba = decoded.convertToFormat(QImage::Format_RGBA8888);
    const auto expected = static_cast<qsizetype>(rgba.width()) * rgba.height() * 4;
    // The data must be exactly width × height × 4 bytes, with no row padding; a 32 × 32 image
    // needs 4096 bytes.
    if (rgba.isNull() || rgba.sizeInBytes() != expected) {
        return failed(Error("RGBA data of " + std::to_string(rgba.sizeInBytes()) + " bytes for " +
                            std::to_string(rgba.width()) + " x " + std::to_string(rgba.height()) +
                            " pixels")
                          .context("Invalid tray icon RGBA data"));
    }
    QIcon icon(QPixmap::fromImage(rgba));
    if (icon.isNull()) {
        return failed(
            Error("the platform made no icon of the image").context("Invalid tray icon RGBA data"));
    }
    return icon;
}

Result<std::unique_ptr<QSystemTrayIcon>> create_tray_icon(TrayMenu& menu, const QIcon& icon) {
    auto tray = std::make_unique<QSystemTrayIcon>(icon);
    tray->setContextMenu(menu.menu.get());
    tray->setToolTip(QStringLiteral("Vastrel Download Manager"));
    if (tray->contextMenu() != menu.menu.get()) {
        return Error("the tray refused its menu").context("Failed to create tray icon");
    }
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        tray->show();
    }
    return tray;
}

}  // namespace vadm
