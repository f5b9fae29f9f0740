import QtQuick
import QtQuick.Layouts

// One row of the confirmation form: a fixed-width label and what follows it in a row with
// padding 8 and spacing 12. The fields keep their own heights and so reach below the row.
Item {
    id: formRow

    property string label: ""
    property int rowHeight: 32
    property int labelHeight: 16
    default property alias fields: row.data

    Layout.fillWidth: true
    Layout.minimumHeight: rowHeight
    Layout.preferredHeight: rowHeight
    Layout.maximumHeight: rowHeight
    implicitHeight: rowHeight

    RowLayout {
        id: row
        x: 8
        y: 8
        width: formRow.width - 16
        spacing: 12

        Text {
            objectName: "rowLabel"
            Layout.minimumWidth: 90
            Layout.preferredWidth: 90
            Layout.maximumWidth: 90
            Layout.minimumHeight: formRow.labelHeight
            Layout.preferredHeight: formRow.labelHeight
            Layout.maximumHeight: formRow.labelHeight
            Layout.alignment: Qt.AlignTop
            text: formRow.label
            color: "#6B8AAA"
            font.pixelSize: 12
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}
