// A small X client for the end-to-end tests. It finds the mapped top-level windows of one
// process on the display named by DISPLAY and either lists them or asks them to close the way
// a window manager does: a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW.
//
//   x_windows list <pid>    one line per window: "<id> <x> <y> <width> <height> <title>"
//   x_windows close <pid>   sends the close request to each such window that takes it
//
// Exit codes: 0 done, 1 no such window, 2 usage or display error.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) {
            XFree(data);
        }
    }
};

struct FoundWindow {
    Window id = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    std::string title;
    bool takes_delete = false;
};

// The process id the toolkit recorded in _NET_WM_PID, or -1.
long window_pid(Display* display, Window window) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &remaining, &raw) != Success) {
        return -1;
    }
    const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (type != XA_CARDINAL || format != 32 || count != 1 || raw == nullptr) {
        return -1;
    }
    return static_cast<long>(*reinterpret_cast<unsigned long*>(raw));
}

std::string window_title(Display* display, Window window) {
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, name_atom, 0, 1024, False, utf8, &type, &format, &count,
                           &remaining, &raw) == Success &&
        raw != nullptr) {
        const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (type == utf8 && format == 8) {
            return std::string(reinterpret_cast<const char*>(raw), count);
        }
    }
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        const std::unique_ptr<char, XFreeDeleter> data(name);
        return name;
    }
    return "";
}

bool takes_delete_request(Display* display, Window window) {
    const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) {
        return false;
    }
    const std::unique_ptr<Atom, XFreeDeleter> data(protocols);
    for (int i = 0; i < count; ++i) {
        if (protocols[i] == delete_atom) {
            return true;
        }
    }
    return false;
}

// Windows come and go while the tree is walked (the toolkit makes short-lived ones); a request
// about one that has just gone fails with BadWindow, which would otherwise end this program.
int ignore_error(Display* /*display*/, XErrorEvent* /*error*/) {
    return 0;
}

std::vector<FoundWindow> mapped_windows_of(Display* display, long pid) {
    const Window root = DefaultRootWindow(display);
    Window root_back = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<FoundWindow> found;
    if (XQueryTree(display, root, &root_back, &parent, &children, &count) == 0) {
        return found;
    }
    const std::unique_ptr<Window, XFreeDeleter> data(children);
    for (unsigned i = 0; i < count; ++i) {
        const Window window = children[i];
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 ||
            attributes.map_state != IsViewable || window_pid(display, window) != pid) {
            continue;
        }
        FoundWindow entry;
        entry.id = window;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, 0, &entry.x, &entry.y, &child);
        entry.width = static_cast<unsigned>(attributes.width);
        entry.height = static_cast<unsigned>(attributes.height);
        entry.title = window_title(display, window);
        entry.takes_delete = takes_delete_request(display, window);
        found.push_back(entry);
    }
    return found;
}

void send_delete_request(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "list") != 0 && std::strcmp(argv[1], "close") != 0)) {
        std::fprintf(stderr, "usage: x_windows list|close <pid>\n");
        return 2;
    }
    const long pid = std::strtol(argv[2], nullptr, 10);
    const DisplayHandle display(XOpenDisplay(nullptr));
    if (!display) {
        std::fprintf(stderr, "x_windows: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    const auto windows = mapped_windows_of(display.get(), pid);
    if (std::strcmp(argv[1], "list") == 0) {
        for (const auto& w : windows) {
            std::printf("%lu %d %d %u %u %s\n", static_cast<unsigned long>(w.id), w.x, w.y, w.width,
                        w.height, w.title.c_str());
        }
        return windows.empty() ? 1 : 0;
    }
    int sent = 0;
    for (const auto& w : windows) {
        if (w.takes_delete) {
            send_delete_request(display.get(), w.id);
            ++sent;
        } else {
            std::fprintf(stderr, "x_windows: window %lu (%s) takes no WM_DELETE_WINDOW\n",
                         static_cast<unsigned long>(w.id), w.title.c_str());
        }
    }
    if (windows.empty()) {
        std::fprintf(stderr, "x_windows: process %ld has no mapped top-level window\n", pid);
    }
    XSync(display.get(), False);
    return sent == 0 ? 1 : 0;
}
