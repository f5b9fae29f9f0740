import QtQuick
import QtQuick.Controls.Fusion

// The thin strip at the bottom that shows the beginning of the log. Its scroll view keeps a
// viewport exactly its own size, so it never scrolls and never shows scroll bars.
Item {
    id: logStrip

    property string text: ""

    // What the strip can show of the log: its first lines, and of a very long first line its
    // beginning. The log only grows; laying all of it out again for every line added would
    // cost time and memory per line for text that is never in view. Assistive tools are
    // still given the whole log.
    readonly property string shownText: beginning(text)

    function beginning(log) {
        const lines = 3;
        const longest = 2048;
        let end = -1;
        for (let i = 0; i < lines; ++i) {
            end = log.indexOf("\n", end + 1);
            if (end < 0) {
                end = log.length;
                break;
            }
        }
        end = Math.min(end, longest);
        // A surrogate pair stays whole.
        if (end > 0 && end < log.length) {
            const unit = log.charCodeAt(end - 1);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                --end;
            }
        }
        return end === log.length ? log : log.substring(0, end);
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
            text: logStrip.shownText
            color: "#3A5068"
            font.pixelSize: 11
            wrapMode: Text.WordWrap
            Accessible.role: Accessible.StaticText
            Accessible.name: logStrip.text
        }
    }
}
