import QtQuick
import QtQuick.Layouts

// The body the filled and the outlined button share: a rounded background whose colour follows
// the pointer, a label centred at its natural size, and a touch area over everything.
Item {
    id: button

    property string text: ""
    signal clicked()

    property color normalColor
    property color hoverColor
    property color pressedColor
    property color borderColor: "transparent"
    property int borderWidth: 0
    property color labelColor
    property color labelHoverColor: labelColor
    property int labelWeight: Font.Normal

    // What a parent layout sees first is the label's natural size; the fixed width and height
    // then pin the cell, so a layout neither stretches nor squeezes the button.
    width: 96
    height: 36
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    Layout.minimumWidth: width
    Layout.preferredWidth: width
    Layout.maximumWidth: width
    Layout.minimumHeight: height
    Layout.preferredHeight: height
    Layout.maximumHeight: height

    Rectangle {
        objectName: "background"
        x: 0
        y: 0
        width: button.width
        height: 36
        radius: 8
        color: touch.pressed ? button.pressedColor
                             : touch.containsMouse ? button.hoverColor : button.normalColor
        border.width: button.borderWidth
        border.color: button.borderColor

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }

    Text {
        id: label
        objectName: "label"
        x: (button.width - width) / 2
        y: (36 - height) / 2
        text: button.text
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        color: touch.containsMouse ? button.labelHoverColor : button.labelColor
        font.pixelSize: 13
        font.weight: button.labelWeight
        Accessible.role: Accessible.StaticText
        Accessible.name: button.text
    }

    MouseArea {
        id: touch
        objectName: "touch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.clicked()
    }
}
