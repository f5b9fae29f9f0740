import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// The modal form that asks where a download handed over by the browser should go. It keeps no
// state: each field is the window's prompt property of the same name, linked by the window,
// and its buttons only raise callbacks. Hiding the form is the shell's business. The keyboard
// starts in its first field when the window gives the form the focus.
FocusScope {
    id: dialog

    property string prompt_url: ""
    property string prompt_file_name: ""
    property string prompt_file_size: ""
    property string prompt_save_as: ""
    property string prompt_category: "General"
    property string prompt_folder: ""
    property string prompt_description: ""
    property bool prompt_remember_path: false

    signal confirm(string url, string file_name, string category, bool remember_path)
    signal cancel
    signal browse_folder
    signal add_category

    readonly property var categories: ["General", "Programs", "Videos", "Documents", "Music",
        "Archives"]

    implicitWidth: 1040
    implicitHeight: 740

    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: "#99000000"
    }

    // Takes every pointer event outside the card, so nothing below can be used while the form
    // is shown.
    MouseArea {
        objectName: "backdropTouch"
        anchors.fill: parent
        enabled: true
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: wheel => wheel.accepted = true
    }

    Rectangle {
        id: card
        objectName: "card"
        x: 160
        y: 155
        width: 720
        height: 430
        color: "#0F1620"
        border.width: 1
        border.color: "#1AFFFFFF"
        radius: 12

        // The card's content is clipped to its rounded shape inside the border: the header and
        // the footer draw their own rounded corners of radius 11, one pixel in.
        Item {
            objectName: "header"
            x: 1
            y: 1
            width: 718
            height: 51
            clip: true

            Rectangle {
                x: 0
                y: 0
                width: 718
                height: 51 + 11
                radius: 11
                color: "#16202E"
            }

            ColumnLayout {
                objectName: "headerColumn"
                x: 18 - 1
                y: 8 - 1
                height: 36
                spacing: 1

                Item {
                    Layout.fillHeight: true
                }

                Text {
                    objectName: "headerTitle"
                    text: "Download File Info"
                    color: "#E8F0F8"
                    font.pixelSize: 15
                    font.weight: 800
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    objectName: "headerSubtitle"
                    text: "Confirm where VaDM should save this file"
                    color: "#3A5068"
                    font.pixelSize: 10
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    Layout.fillHeight: true
                }
            }
        }

        Item {
            id: body
            objectName: "body"
            x: 0
            y: 52
            width: 720
            height: 318
            clip: true

            ColumnLayout {
                id: fields
                objectName: "fieldColumn"
                x: 18
                y: 14
                width: 720 - 36 - 14 - 98
                spacing: 8

                FormRow {
                    objectName: "urlRow"
                    label: "URL"

                    TextField {
                        objectName: "urlField"
                        focus: true
                        Layout.fillWidth: true
                        Layout.minimumHeight: 32
                        Layout.preferredHeight: 32
                        Layout.maximumHeight: 32
                        Layout.alignment: Qt.AlignTop
                        readOnly: true
                        text: dialog.prompt_url
                    }
                }

                FormRow {
                    objectName: "categoryRow"
                    label: "Category"

                    ComboBox {
                        id: categoryBox
                        objectName: "categoryBox"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 32
                        Layout.preferredHeight: 32
                        Layout.maximumHeight: 32
                        Layout.alignment: Qt.AlignTop
                        model: dialog.categories
                        currentIndex: dialog.categories.indexOf(dialog.prompt_category)
                        // A category the list lacks is still what the property holds.
                        displayText: dialog.prompt_category
                        onActivated: index => dialog.prompt_category = dialog.categories[index]
                    }

                    SecondaryButton {
                        objectName: "addCategoryButton"
                        Layout.alignment: Qt.AlignTop
                        text: "+"
                        onClicked: dialog.add_category()
                    }
                }

                FormRow {
                    objectName: "saveAsRow"
                    label: "Save As"

                    TextField {
                        objectName: "saveAsField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 32
                        Layout.preferredHeight: 32
                        Layout.maximumHeight: 32
                        Layout.alignment: Qt.AlignTop
                        text: dialog.prompt_save_as
                        onTextEdited: dialog.prompt_save_as = text
                    }

                    SecondaryButton {
                        objectName: "browseButton"
                        Layout.alignment: Qt.AlignTop
                        text: "..."
                        onClicked: dialog.browse_folder()
                    }
                }

                FormRow {
                    objectName: "rememberRow"
                    rowHeight: 28
                    labelHeight: 12
                    label: ""

                    CheckBox {
                        objectName: "rememberBox"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 12
                        Layout.preferredHeight: 12
                        Layout.maximumHeight: 12
                        Layout.alignment: Qt.AlignTop
                        // The row leaves it 12 high: no padding, so its label keeps room.
                        padding: 0
                        text: "Remember this path for selected category"
                        checked: dialog.prompt_remember_path
                        onToggled: dialog.prompt_remember_path = checked
                    }
                }

                FormRow {
                    objectName: "folderRow"
                    label: "Folder"

                    TextField {
                        objectName: "folderField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 32
                        Layout.preferredHeight: 32
                        Layout.maximumHeight: 32
                        Layout.alignment: Qt.AlignTop
                        placeholderText:
                            "Relative folder path, e.g. Programs or Documents/Installers"
                        text: dialog.prompt_folder
                        onTextEdited: dialog.prompt_folder = text
                    }
                }

                FormRow {
                    objectName: "descriptionRow"
                    label: "Description"

                    TextField {
                        objectName: "descriptionField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 32
                        Layout.preferredHeight: 32
                        Layout.maximumHeight: 32
                        Layout.alignment: Qt.AlignTop
                        placeholderText: "Optional note"
                        text: dialog.prompt_description
                        onTextEdited: dialog.prompt_description = text
                    }
                }
            }

            Rectangle {
                id: fileBlock
                objectName: "fileBlock"
                x: 720 - 18 - 98
                y: 14
                width: 98
                height: 294
                color: "#060A0F"
                border.width: 1
                border.color: "#10FFFFFF"
                radius: 10

                Column {
                    id: fileLines
                    objectName: "fileLines"
                    x: 10
                    y: (fileBlock.height - height) / 2
                    width: 78
                    spacing: 8

                    Rectangle {
                        objectName: "fileIcon"
                        width: 42
                        height: 48
                        color: "#F2F2F2"
                        radius: 4
                        border.width: 1
                        border.color: "#44FFFFFF"

                        Rectangle {
                            objectName: "fileIconCorner"
                            x: 30
                            y: 0
                            width: 12
                            height: 12
                            color: "#D0D0D0"
                        }

                        Rectangle {
                            objectName: "fileIconLabel"
                            x: 8
                            y: 15
                            width: 26
                            height: 21
                            radius: 2
                            color: "#3A9EFF"
                        }
                    }

                    Text {
                        objectName: "fileSize"
                        width: 78
                        text: dialog.prompt_file_size === "" ? "Size unknown"
                                                             : dialog.prompt_file_size
                        color: "#6B8AAA"
                        font.pixelSize: 10
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    Text {
                        objectName: "fileName"
                        width: 78
                        text: dialog.prompt_file_name
                        color: "#3A5068"
                        font.pixelSize: 10
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }
                }
            }
        }

        Item {
            objectName: "footer"
            x: 1
            y: 370
            width: 718
            height: 59
            clip: true

            Rectangle {
                x: 0
                y: -11
                width: 718
                height: 59 + 11
                radius: 11
                color: "#16202E"
            }

            // The footer's own border; only its top edge lies inside the card's rounded shape.
            Rectangle {
                objectName: "footerLine"
                x: 0
                y: 0
                width: 718
                height: 1
                color: "#10FFFFFF"
            }

            RowLayout {
                objectName: "footerRow"
                // Centred in the card's width; the footer itself starts one pixel in.
                x: (720 - implicitWidth) / 2 - 1
                y: 12
                height: 36
                spacing: 10

                PrimaryButton {
                    objectName: "confirmButton"
                    width: 140
                    text: "Start Download"
                    onClicked: dialog.confirm(dialog.prompt_url, dialog.prompt_save_as,
                                              dialog.prompt_category,
                                              dialog.prompt_remember_path)
                }

                SecondaryButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    onClicked: dialog.cancel()
                }
            }
        }
    }
}
