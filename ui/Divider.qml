import QtQuick

// A hairline separator as wide as its place.
Item {
    id: divider

    implicitHeight: 1
    height: 1

    Rectangle {
        x: 0
        y: 0
        width: divider.width
        height: 1
        color: "#10FFFFFF"
    }
}
