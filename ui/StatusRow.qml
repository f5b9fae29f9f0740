import QtQuick

// The status line under the pages: a dot that dims while things are not well, and the text.
Rectangle {
    id: statusRow

    property string text: ""
    property bool ok: true

    implicitWidth: 836
    implicitHeight: 40
    color: "#0F1620"

    Rectangle {
        x: 0
        y: 0
        width: statusRow.width
        height: 1
        color: "#10FFFFFF"
    }

    Rectangle {
        objectName: "statusDot"
        x: 16
        y: 0
        width: 6
        height: 6
        radius: 3
        color: "#00D4A0"
        opacity: statusRow.ok ? 1.0 : 0.3

        Behavior on opacity {
            NumberAnimation {
                duration: 600
                easing.type: Easing.Bezier
                easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
            }
        }
    }

    Text {
        objectName: "statusText"
        x: 32
        y: 0
        // Packed at its own width; only a text wider than what the row leaves is cut.
        width: Math.min(implicitWidth, statusRow.width - 48)
        height: 40
        text: statusRow.text
        color: "#6B8AAA"
        font.pixelSize: 12
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
