import QtQuick
import "status_color.js" as StatusColor

// The small tinted pill that names a download's status.
Item {
    id: pill

    property string status: ""

    readonly property var tint: StatusColor.status_tint(status)

    width: 82
    height: 20
    implicitWidth: 82
    implicitHeight: 20

    Rectangle {
        objectName: "pillBackground"
        x: 0
        y: 0
        width: 82
        height: 20
        radius: 10
        border.width: 1
        color: pill.tint.background
        border.color: pill.tint.border
    }

    Text {
        objectName: "pillText"
        x: (82 - width) / 2
        y: (20 - height) / 2
        text: pill.status
        color: StatusColor.status_color(pill.status)
        font.pixelSize: 10
        font.weight: 600
        font.letterSpacing: 0.5
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
