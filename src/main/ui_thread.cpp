/*
 * Hands a piece of work to the Qt application object's thread by a queued invocation, so it runs
 * later from that thread's event loop.
 */
#include "main/ui_thread.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace vadm {

bool post_to_ui_thread(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) {
        return false;
    }
    return QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

}  // namespace vadm
