import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// The settings page: the six transfer settings and the download folder, with Save and Back.
// Its values are the window's settings properties, linked by the window; it keeps no copy.
Item {
    id: page

    property int default_connections: 8
    property int max_connections: 32
    property int chunk_size_mb: 4
    property int stall_timeout_secs: 20
    property int retry_count: 5
    property int retry_delay_secs: 2
    property string download_dir: ""

    signal save_settings(int default_connections, int max_connections, int chunk_size_mb,
                         int stall_timeout_secs, int retry_count, int retry_delay_secs,
                         string download_dir)
    signal back

    implicitWidth: 836
    implicitHeight: 624

    // Past its minimum size the form keeps its layout and scrolls.
    readonly property real formMinimumWidth: 56 + Math.max(36 + 120, 8 + 140 + 8 + 96 + 8)
    readonly property real formMinimumHeight: 48 + form.implicitHeight

    KeepFocusInView {
        view: scroll
    }

    ScrollView {
        id: scroll
        objectName: "settingsScroll"
        anchors.fill: parent
        contentWidth: Math.max(page.width, page.formMinimumWidth)
        contentHeight: Math.max(page.height, page.formMinimumHeight)
        ScrollBar.vertical: DarkScrollBar {
            view: scroll
        }

        Item {
            objectName: "formArea"
            width: scroll.contentWidth
            height: scroll.contentHeight

            ColumnLayout {
                id: form
                objectName: "form"
                x: 28
                y: 24
                width: scroll.contentWidth - 56
                spacing: 0

                Text {
                    objectName: "settingsTitle"
                    Layout.fillWidth: true
                    text: "Settings"
                    color: "#E8F0F8"
                    font.pixelSize: 22
                    font.weight: 800
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    Layout.preferredHeight: 4
                }

                Text {
                    objectName: "settingsSubtitle"
                    Layout.fillWidth: true
                    text: "Applied to new and resumed downloads."
                    color: "#6B8AAA"
                    font.pixelSize: 12
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Item {
                    Layout.preferredHeight: 20
                }

                SettingsCard {
                    objectName: "transferCard"
                    caption: "TRANSFER"

                    SettingsField {
                        id: defaultConnectionsField
                        objectName: "defaultConnectionsField"
                        label: "Default connections"
                        hint: "Parallel chunks per new download"
                        minimum: 1
                        maximum: 64
                        onValueChanged: page.default_connections = value
                        Binding {
                            target: defaultConnectionsField
                            property: "value"
                            value: page.default_connections
                        }
                    }
                    Divider {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                    }
                    SettingsField {
                        id: maxConnectionsField
                        objectName: "maxConnectionsField"
                        label: "Max connections"
                        hint: "Hard cap across all downloads"
                        minimum: 1
                        maximum: 32
                        onValueChanged: page.max_connections = value
                        Binding {
                            target: maxConnectionsField
                            property: "value"
                            value: page.max_connections
                        }
                    }
                    Divider {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                    }
                    SettingsField {
                        id: chunkSizeField
                        objectName: "chunkSizeField"
                        label: "Chunk size (MB)"
                        hint: "Size of each downloaded segment"
                        minimum: 1
                        maximum: 512
                        onValueChanged: page.chunk_size_mb = value
                        Binding {
                            target: chunkSizeField
                            property: "value"
                            value: page.chunk_size_mb
                        }
                    }
                }

                Item {
                    Layout.preferredHeight: 14
                }

                SettingsCard {
                    objectName: "reliabilityCard"
                    caption: "RELIABILITY"

                    SettingsField {
                        id: stallTimeoutField
                        objectName: "stallTimeoutField"
                        label: "Stall timeout (sec)"
                        hint: "Seconds before treating a worker as stalled"
                        minimum: 3
                        maximum: 300
                        onValueChanged: page.stall_timeout_secs = value
                        Binding {
                            target: stallTimeoutField
                            property: "value"
                            value: page.stall_timeout_secs
                        }
                    }
                    Divider {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                    }
                    SettingsField {
                        id: retryCountField
                        objectName: "retryCountField"
                        label: "Retry count"
                        hint: "Max retries per failed chunk"
                        minimum: 1
                        maximum: 50
                        onValueChanged: page.retry_count = value
                        Binding {
                            target: retryCountField
                            property: "value"
                            value: page.retry_count
                        }
                    }
                    Divider {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 1
                    }
                    SettingsField {
                        id: retryDelayField
                        objectName: "retryDelayField"
                        label: "Retry delay (sec)"
                        hint: "Wait before each retry attempt"
                        minimum: 1
                        maximum: 120
                        onValueChanged: page.retry_delay_secs = value
                        Binding {
                            target: retryDelayField
                            property: "value"
                            value: page.retry_delay_secs
                        }
                    }
                }

                Item {
                    Layout.preferredHeight: 14
                }

                SettingsCard {
                    objectName: "storageCard"
                    caption: "STORAGE"
                    topGap: 0
                    spacing: 8

                    Text {
                        objectName: "folderLabel"
                        Layout.fillWidth: true
                        text: "Download folder"
                        color: "#6B8AAA"
                        font.pixelSize: 12
                        Accessible.role: Accessible.StaticText
                        Accessible.name: text
                    }

                    TextField {
                        id: folderField
                        objectName: "folderField"
                        Layout.fillWidth: true
                        Layout.minimumHeight: 36
                        Layout.preferredHeight: 36
                        Layout.maximumHeight: 36
                        placeholderText: "/home/user/Downloads/VaDM"
                        text: page.download_dir
                        onTextEdited: page.download_dir = text
                    }
                }

                Item {
                    Layout.preferredHeight: 20
                }

                Item {
                    objectName: "buttonRow"
                    Layout.fillWidth: true
                    Layout.preferredHeight: 8 + 36 + 8

                    RowLayout {
                        x: 8
                        y: 8
                        height: 36
                        spacing: 8

                        PrimaryButton {
                            objectName: "saveButton"
                            width: 140
                            text: "\u2713  Save Settings"
                            onClicked: {
                                // A number typed is the value already; text that is not yet
                                // one within the range is settled by its box as the box lets
                                // go of the keyboard, so what the boxes show is what is saved.
                                page.forceActiveFocus()
                                page.save_settings(defaultConnectionsField.value,
                                                   maxConnectionsField.value,
                                                   chunkSizeField.value,
                                                   stallTimeoutField.value,
                                                   retryCountField.value,
                                                   retryDelayField.value, folderField.text)
                            }
                        }

                        SecondaryButton {
                            objectName: "backButton"
                            text: "\u2190 Back"
                            onClicked: page.back()
                        }
                    }
                }
            }
        }
    }
}
