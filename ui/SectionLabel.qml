import QtQuick

// A small upper-case caption, centred in whatever width its place gives it.
Item {
    id: sectionLabel

    property string text: ""

    implicitWidth: caption.implicitWidth
    implicitHeight: 24
    height: 24

    Text {
        id: caption
        objectName: "caption"
        x: (sectionLabel.width - width) / 2
        y: (24 - height) / 2
        text: sectionLabel.text
        color: "#3A5068"
        font.pixelSize: 10
        font.letterSpacing: 1.5
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.NoWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: sectionLabel.text
    }
}
