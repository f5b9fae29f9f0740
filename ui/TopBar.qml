import QtQuick
import QtQuick.Layouts

// The bar above the sidebar and the pages, with the product's logo at its left end.
Rectangle {
    id: topBar

    implicitWidth: 1040
    implicitHeight: 52
    color: "#0F1620"

    Rectangle {
        x: 0
        y: 51
        width: topBar.width
        height: 1
        color: "#10FFFFFF"
    }

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: 18
        anchors.rightMargin: 18
        spacing: 10

        Item {
            id: logo
            objectName: "logo"
            Layout.preferredWidth: Math.max(brand.implicitWidth, subtitle.implicitWidth)
            Layout.preferredHeight: 52
            Layout.alignment: Qt.AlignLeft | Qt.AlignTop

            Column {
                width: logo.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0

                Text {
                    id: brand
                    objectName: "logoBrand"
                    width: logo.width
                    text: "Vastrel"
                    color: "#E8F0F8"
                    font.pixelSize: 18
                    font.weight: 700
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    id: subtitle
                    objectName: "logoSubtitle"
                    width: logo.width
                    text: "DOWNLOAD MANAGER"
                    color: "#3A5068"
                    font.pixelSize: 12
                    font.letterSpacing: 1.5
                    horizontalAlignment: Text.AlignLeft
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }

        Item {
            Layout.preferredWidth: 0
            Layout.fillWidth: true
        }
    }
}
