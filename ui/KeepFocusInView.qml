import QtQuick
import QtQuick.Templates as T

// Keeps the item with the keyboard focus in view of a scroll view: when Tab moves the focus to
// a field below the fold, or Shift+Tab to one above it, the view scrolls just far enough to
// show the field whole, with a card padding of room around it.
Item {
    id: keeper

    required property T.ScrollView view
    readonly property Item focused: Window.activeFocusItem
    readonly property real room: 18

    onFocusedChanged: reveal(focused)

    function reveal(item) {
        const flickable = view.contentItem as Flickable
        if (!item || !flickable || !flickable.contentItem) {
            return
        }
        let inside = false
        for (let up = item.parent; up && !inside; up = up.parent) {
            inside = up === flickable.contentItem
        }
        if (!inside) {
            return
        }
        const top = item.mapToItem(flickable.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = flickable.contentY
        if (top - room < y) {
            y = top - room
        } else if (bottom + room > y + flickable.height) {
            y = bottom + room - flickable.height
        }
        flickable.contentY = Math.max(0, Math.min(y, flickable.contentHeight - flickable.height))
    }
}
