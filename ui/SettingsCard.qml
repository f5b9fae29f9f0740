import QtQuick
import QtQuick.Layouts

// A rounded card of the settings page with its caption; what it holds is stacked below the
// caption, spanning the card's content width.
Rectangle {
    id: card

    property string caption: ""
    // The gap between the caption and the first entry, on top of the spacing.
    property int topGap: 10
    property alias spacing: column.spacing
    default property alias entries: column.data

    Layout.fillWidth: true
    Layout.preferredHeight: column.implicitHeight + 36
    color: "#0F1620"
    border.width: 1
    border.color: "#10FFFFFF"
    radius: 10

    ColumnLayout {
        id: column
        x: 18
        y: 18
        width: card.width - 36
        spacing: 0

        SectionLabel {
            objectName: "cardCaption"
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            text: card.caption
        }

        Item {
            objectName: "captionGap"
            Layout.preferredHeight: card.topGap
            visible: card.topGap > 0
        }
    }
}
