#include "platform_window.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>
#include <utility>

namespace vadm::ui {

// Sees every close request before the window acts on it. A close is never let through to
// the toolkit, which would destroy the native window; hiding keeps the window reusable.
class PlatformWindow::CloseFilter final : public QObject {
  public:
    explicit CloseFilter(QQuickWindow& window) : window_(window) {}

    void set_handler(CloseRequestHandler handler) { handler_ = std::move(handler); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::Close) {
            return false;
        }
        event->ignore();
        // A copy, so a handler that installs another one does not destroy itself mid-call.
        const CloseRequestHandler handler = handler_;
        const CloseRequestResponse response =
            handler ? handler() : CloseRequestResponse::HideWindow;
        if (response == CloseRequestResponse::HideWindow) {
            window_.hide();
        }
        return true;
    }

  private:
    QQuickWindow& window_;
    CloseRequestHandler handler_;
};

PlatformWindow::PlatformWindow(QQuickWindow& window)
    : window_(window), filter_(std::make_unique<CloseFilter>(window)) {
    window_.installEventFilter(filter_.get());
}

PlatformWindow::~PlatformWindow() {
    window_.removeEventFilter(filter_.get());
}

void PlatformWindow::show() {
    window_.show();
}

void PlatformWindow::hide() {
    window_.hide();
}

void PlatformWindow::request_redraw() {
    window_.update();
}

bool PlatformWindow::is_visible() const {
    return window_.isVisible();
}

void PlatformWindow::run() {
    show();
    const QMetaObject::Connection ends_loop =
        QObject::connect(&window_, &QWindow::visibleChanged, filter_.get(), [](bool visible) {
            if (!visible) {
                QCoreApplication::quit();
            }
        });
    QCoreApplication::exec();
    QObject::disconnect(ends_loop);
    hide();
}

void PlatformWindow::on_close_requested(CloseRequestHandler handler) {
    filter_->set_handler(std::move(handler));
}

}  // namespace vadm::ui
