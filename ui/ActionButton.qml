import QtQuick
import QtQuick.Layouts

// The small square icon button of the download rows. Its look is picked by `variant`:
// "danger", "accent", or anything else for the ghost look.
Item {
    id: button

    property string icon: ""
    property string variant: "ghost"
    signal clicked()

    readonly property bool danger: variant === "danger"
    readonly property bool accent: !danger && variant === "accent"

    width: 28
    height: 28
    implicitWidth: 28
    implicitHeight: 28
    Layout.minimumWidth: 28
    Layout.preferredWidth: 28
    Layout.maximumWidth: 28
    Layout.minimumHeight: 28
    Layout.preferredHeight: 28
    Layout.maximumHeight: 28

    Rectangle {
        objectName: "background"
        x: 0
        y: 0
        width: 28
        height: 28
        radius: 6
        border.width: 1
        // The tinted looks only answer a press; the ghost look also answers hovering.
        color: button.danger ? (touch.pressed ? "#33FF4D6A" : "#14FF4D6A")
             : button.accent ? (touch.pressed ? "#4000D4A0" : "#1400D4A0")
             : touch.pressed ? "#1C2A3A" : touch.containsMouse ? "#16202E" : "#0F1620"
        border.color: button.danger ? "#33FF4D6A" : button.accent ? "#4000D4A0" : "#10FFFFFF"

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }

    IconGlyph {
        objectName: "iconText"
        x: (28 - width) / 2
        y: (28 - height) / 2
        text: button.icon
        font.pixelSize: 13
        color: button.danger ? "#FF4D6A" : button.accent ? "#00D4A0" : "#6B8AAA"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }

    MouseArea {
        id: touch
        objectName: "touch"
        x: 0
        y: 0
        width: 28
        height: 28
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
