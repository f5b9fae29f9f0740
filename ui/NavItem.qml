import QtQuick
import QtQuick.Layouts

// One entry of the sidebar: a glyph, a name and, while `badge` is not empty, a count pill.
// The active entry is tinted and marked by a bar at its left edge.
Item {
    id: navItem

    property string icon: ""
    property string text: ""
    property bool active: false
    property string badge: ""
    signal clicked

    readonly property bool hovered: touch.containsMouse

    width: 204
    height: 38
    implicitWidth: 204
    implicitHeight: 38

    readonly property color accent: "#00D4A0"

    Rectangle {
        objectName: "navBackground"
        anchors.fill: parent
        color: navItem.active ? "#1400D4A0" : navItem.hovered ? "#1C2A3A" : "#001C2A3A"

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }

    Rectangle {
        objectName: "navIndicator"
        x: 0
        y: 0
        width: 3
        height: 38
        color: navItem.active ? navItem.accent : "#0000D4A0"

        Behavior on color {
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }

    // Packed from the left at preferred widths, so the badge follows the name.
    RowLayout {
        objectName: "navContent"
        x: 14
        y: 0
        height: 38
        spacing: 9

        IconGlyph {
            objectName: "navIcon"
            Layout.preferredHeight: 38
            Layout.alignment: Qt.AlignTop
            text: navItem.icon
            color: navItem.foreground
            font.pixelSize: 14
            verticalAlignment: Text.AlignVCenter
        }

        Text {
            objectName: "navText"
            Layout.preferredHeight: 38
            Layout.alignment: Qt.AlignTop
            text: navItem.text
            color: navItem.foreground
            font.pixelSize: 13
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        // The badge reaches the entry through its id, which the linter is told to trust: this Qt's
        // Loader makes a component in a context of its own and so refuses one bound to the file
        // (pragma ComponentBehavior: Bound); unbound, the linter cannot know that the component
        // sees the file's ids, as it does where a Loader of this file makes it.
        Loader {
            objectName: "navBadgeSlot"
            Layout.alignment: Qt.AlignTop
            active: navItem.badge !== ""
            visible: active
            sourceComponent: NavBadge {
                objectName: "navBadge"
                text: navItem.badge // qmllint disable unqualified
            }
        }
    }

    property color foreground: active ? accent : hovered ? "#E8F0F8" : "#6B8AAA"
    Behavior on foreground {
        ColorAnimation {
            duration: 120
            easing.type: Easing.Linear
        }
    }

    MouseArea {
        id: touch
        objectName: "navTouch"
        anchors.fill: parent
        hoverEnabled: true
        onClicked: navItem.clicked()
    }
}
