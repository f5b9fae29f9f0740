// The components declared here are made only in this file's context, so they use its ids.
pragma ComponentBehavior: Bound

import QtQuick

// One icon glyph, drawn in `color`. The pause sign is drawn as two bars: of the installed fonts
// only the colour-emoji one has it, and its orange picture would ignore the colour. Every
// other glyph is text. Either way it is exposed as a text element labelled with the glyph.
Item {
    id: glyph

    property string text: ""
    property color color: "#6B8AAA"
    property alias font: label.font
    property alias verticalAlignment: label.verticalAlignment
    property alias horizontalAlignment: label.horizontalAlignment

    readonly property bool drawnAsBars: text === "\u23F8"
    // The bars' measures follow the font size: a stem and a gap of a fifth of it each.
    readonly property real stem: Math.max(2, Math.round(label.font.pixelSize * 0.2))
    readonly property real barHeight: Math.round(label.font.pixelSize * 0.65)

    implicitWidth: drawnAsBars ? 2 * Math.round(label.font.pixelSize * 0.12) + 3 * stem
                               : label.implicitWidth
    implicitHeight: label.implicitHeight

    Accessible.role: Accessible.StaticText
    Accessible.name: text

    Text {
        id: label
        anchors.fill: parent
        text: glyph.drawnAsBars ? "" : glyph.text
        color: glyph.color
        Accessible.ignored: true
    }

    Repeater {
        model: glyph.drawnAsBars ? 2 : 0
        Rectangle {
            required property int index
            x: (glyph.width - 3 * glyph.stem) / 2 + index * 2 * glyph.stem
            y: Math.round((glyph.height - glyph.barHeight) / 2)
            width: glyph.stem
            height: glyph.barHeight
            radius: 1
            color: glyph.color
        }
    }
}
