import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// One labelled number of the settings page: the label with its hint, and a spin box that lets
// the user choose within the field's range.
Item {
    id: field

    property string label: ""
    property string hint: ""
    property int minimum: 1
    property int maximum: 100
    // The spin box's value, both ways.
    property int value: 0

    height: 44
    implicitHeight: 44
    Layout.fillWidth: true
    Layout.minimumHeight: 44
    Layout.preferredHeight: 44
    Layout.maximumHeight: 44

    RowLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            objectName: "labelColumn"
            Layout.fillWidth: true
            Layout.preferredHeight: 44

            Column {
                objectName: "labelLines"
                x: 0
                y: (44 - height) / 2
                width: parent.width
                spacing: 2

                Text {
                    objectName: "fieldLabel"
                    width: parent.width
                    text: field.label
                    color: "#E8F0F8"
                    font.pixelSize: 13
                    verticalAlignment: Text.AlignVCenter
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                // The hint exists only while there is one. It reaches the field through its id,
                // which the linter is told to trust: this Qt's Loader makes a component in a
                // context of its own and so refuses one bound to the file (pragma
                // ComponentBehavior: Bound); unbound, the linter cannot know that the component
                // sees the file's ids, as it does where a Loader of this file makes it.
                Loader {
                    objectName: "hintSlot"
                    width: parent.width
                    active: field.hint !== ""
                    visible: active
                    sourceComponent: Text {
                        objectName: "fieldHint"
                        text: field.hint // qmllint disable unqualified
                        color: "#3A5068"
                        font.pixelSize: 11
                    }
                }
            }
        }

        NumberBox {
            objectName: "fieldSpin"
            Layout.minimumWidth: 120
            Layout.preferredWidth: 120
            Layout.maximumWidth: 120
            Layout.minimumHeight: 44
            Layout.preferredHeight: 44
            Layout.maximumHeight: 44
            minimum: field.minimum
            maximum: field.maximum
            number: field.value
            onValueModified: field.value = value
        }
    }
}
