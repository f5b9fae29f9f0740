import QtQuick
import QtQuick.Controls.Fusion

// The thin strip at the bottom that shows the beginning of the log. Its scroll view keeps a
// viewport exactly its own size, so it never scrolls and never shows scroll bars.
Item {
    id: logStrip

    property string text: ""

    // The strip shows the first line of the log. Its text element lays out only the beginning,
    // up to a line break, which is more than the strip can show: a log that grows by thousands
    // of lines is not laid out whole for every one of them, and lines added below the
    // beginning change nothing on screen.
    readonly property int shownLength: 4096
    function beginning(log) {
        if (log.length <= shownLength) {
            return log
        }
        const cut = log.lastIndexOf("\n", shownLength)
        return log.substring(0, cut > 0 ? cut : shownLength)
    }

    implicitWidth: 836
    implicitHeight: 24

    Rectangle {
        anchors.fill: parent
        color: "#060A0F"
    }

    Rectangle {
        x: 0
        y: 0
        width: logStrip.width
        height: 1
        color: "#10FFFFFF"
    }

    ScrollView {
        id: view
        objectName: "logView"
        anchors.fill: parent
        contentWidth: logStrip.width
        contentHeight: logStrip.height

        Text {
            objectName: "logText"
            x: 16
            y: 12
            width: logStrip.width - 32
            text: logStrip.beginning(logStrip.text)
            color: "#3A5068"
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: logStrip.text
        }
    }
}
