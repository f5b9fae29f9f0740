#pragma once

#include <functional>
#include <memory>

class QQuickWindow;

namespace vadm::ui {

// What a close-request handler answers: let the window be hidden, or keep it shown.
enum class CloseRequestResponse { HideWindow, KeepWindowShown };

using CloseRequestHandler = std::function<CloseRequestResponse()>;

// The toolkit window that shows the main window component: shown and hidden by the shell,
// redrawn on request, and asking its close-request handler before a close takes effect.
// Without a handler a close request hides the window. Used on the UI thread only.
class PlatformWindow {
  public:
    explicit PlatformWindow(QQuickWindow& window);
    ~PlatformWindow();
    PlatformWindow(const PlatformWindow&) = delete;
    PlatformWindow& operator=(const PlatformWindow&) = delete;

    void show();
    void hide();
    void request_redraw();
    [[nodiscard]] bool is_visible() const;

    // Shows the window, runs the application's event loop until the window is hidden (or the
    // application is told to quit), then hides it. Hiding a window does not end Qt's event loop
    // by itself, so this is what makes closing the window end the program.
    void run();

    // Replaces any handler installed before.
    void on_close_requested(CloseRequestHandler handler);

    // For the shell's own wiring (application signals, tray) and for tests.
    [[nodiscard]] QQuickWindow& quick_window() { return window_; }

  private:
    class CloseFilter;

    QQuickWindow& window_;
    std::unique_ptr<CloseFilter> filter_;
};

}  // namespace vadm::ui
