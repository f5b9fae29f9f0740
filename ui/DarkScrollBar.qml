import QtQuick
import QtQuick.Templates as T

// The vertical scroll bar of the window's scroll views. The handle is drawn in the window's own
// text colours, so it stands out from every background of the dark window whenever there is
// something to scroll, not only while scrolling: a form whose end lies below the fold shows
// that it goes on. A press takes the accent colour, like the active sidebar entry.
T.ScrollBar {
    id: bar

    // The scroll view this bar belongs to; the bar sits along its right edge.
    required property T.ScrollView view

    parent: view
    x: view.width - width
    y: view.topPadding
    height: view.availableHeight
    orientation: Qt.Vertical
    padding: 2
    hoverEnabled: true
    minimumSize: width / Math.max(1, height)
    implicitWidth: implicitContentWidth + leftPadding + rightPadding

    readonly property bool scrollable: size < 1.0

    contentItem: Rectangle {
        objectName: "scrollHandle"
        implicitWidth: 8
        radius: 4
        visible: bar.scrollable
        color: bar.pressed ? "#00D4A0" : bar.hovered ? "#E8F0F8" : "#6B8AAA"

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }
}
