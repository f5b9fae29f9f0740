import QtQuick

// What the download list shows while it has no rows: three centred lines in the middle of the
// area it is given.
Item {
    id: placeholder

    // The least height that keeps the padding and the three lines.
    readonly property real minimumHeight: 40 + arrow.implicitHeight + 10 + title.implicitHeight
                                          + 10 + hint.implicitHeight + 40

    implicitHeight: minimumHeight

    // The three lines keep together in the middle of the area inside the padding.
    Column {
        id: lines
        objectName: "placeholderColumn"
        x: 40
        y: 40 + (placeholder.height - 80 - height) / 2
        width: placeholder.width - 80
        spacing: 10

        Text {
            id: arrow
            objectName: "placeholderArrow"
            width: lines.width
            text: "\u2193"
            color: "#3A5068"
            font.pixelSize: 36
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: title
            objectName: "placeholderTitle"
            width: lines.width
            text: "No downloads yet"
            color: "#6B8AAA"
            font.pixelSize: 15
            font.weight: 600
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }

        Text {
            id: hint
            objectName: "placeholderHint"
            width: lines.width
            text: "Paste a URL above and press Start."
            color: "#3A5068"
            font.pixelSize: 12
            horizontalAlignment: Text.AlignHCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
