/*
 * Verifies through Qt's meta-object system that a window component declares each name in
 * kWindowProperties as a writable property.
 */
#include "window_properties.hpp"

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <string>

namespace vadm::ui {

Result<void> check_window_properties(const QObject& component) {
    const QMetaObject& declared = *component.metaObject();
    for (const char* name : kWindowProperties) {
        // indexOfProperty also searches inherited properties, and gives -1 for an absent name.
        const int index = declared.indexOfProperty(name);
        if (index < 0) {
            return Error("The window component has no property " + std::string(name) + ".");
        }
        if (!declared.property(index).isWritable()) {
            return Error("The window component's property " + std::string(name) +
                         " cannot be written.");
        }
    }
    // An empty Result means every listed property passed.
    return {};
}

}  // namespace vadm::ui
