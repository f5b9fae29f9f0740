import QtQuick

// The small count pill of a sidebar entry. The pill keeps its size; a long count overflows it,
// centred.
Item {
    id: badge

    property string text: ""

    width: 24
    height: 16
    implicitWidth: 24
    implicitHeight: 16

    Rectangle {
        objectName: "badgePill"
        x: 0
        y: 0
        width: 24
        height: 16
        radius: 8
        color: "#1E3A9EFF"
        border.width: 1
        border.color: "#333A9EFF"
    }

    Text {
        objectName: "badgeText"
        x: (24 - width) / 2
        y: (16 - height) / 2
        text: badge.text
        color: "#3A9EFF"
        font.pixelSize: 10
        font.weight: 600
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
}
