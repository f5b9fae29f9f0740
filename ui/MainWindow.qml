import QtQuick
import QtQuick.Window
import QtQuick.Layouts

// The one window of the program. The shell drives it only through the properties and signals
// declared here; the pages, the sidebar entries and the confirmation form bind to them.
// Standard widgets come from the Fusion style (import QtQuick.Controls.Fusion) and take the
// dark palette set on this window.
Window {
    id: root
    objectName: "mainWindow"

    // Shared with the shell.
    property var download_rows: null
    property string selected_id: ""
    property string percent_text: "No download selected"
    property real progress: 0
    property string downloaded_text: "Downloaded: 0 B / 0 B"
    property string speed_text: "Speed: 0 B/s"
    property string status_text: ""
    property string log_text: ""
    property int default_connections: 8
    property int max_connections: 32
    property int chunk_size_mb: 4
    property int stall_timeout_secs: 20
    property int retry_count: 5
    property int retry_delay_secs: 2
    property string download_dir: ""
    property bool prompt_visible: false
    property string prompt_id: ""
    property string prompt_url: ""
    property string prompt_file_name: ""
    property string prompt_file_size: ""
    property string prompt_save_as: ""
    property string prompt_category: "General"
    property string prompt_folder: ""
    property string prompt_description: ""
    property bool prompt_remember_path: false

    // Used by the window itself.
    property string page: "downloads"
    property string new_url: ""
    property string new_output_path: ""
    property int new_connections: 8
    property int downloads_count: 0
    property int paused_count: 0
    property bool status_ok: true

    signal start_download(string url, string output_path, int connections)
    signal confirm_prompt(string prompt_id, string url, string file_name, string category,
                          bool remember_path)
    signal cancel_prompt()
    signal prompt_later(string prompt_id, string url, string file_name, string category)
    signal browse_prompt_folder()
    signal add_category()
    signal pause_download(string id)
    signal resume_download(string id)
    signal cancel_download(string id)
    signal open_file(string id)
    signal open_folder(string id)
    signal remove_from_list(string id)
    signal download_selected(string id)
    signal pause_all()
    signal resume_all()
    signal cancel_incomplete()
    signal clear_completed()
    signal save_settings(int default_connections, int max_connections, int chunk_size_mb,
                         int stall_timeout_secs, int retry_count, int retry_delay_secs,
                         string download_dir)

    // The confirmation form hands over what it shows; the id of the prompt is the window's,
    // read at the moment of the press, so the form never holds it.
    function forward_confirm(url, file_name, category, remember_path) {
        confirm_prompt(prompt_id, url, file_name, category, remember_path)
    }

    readonly property int fixedWidth: 1040
    readonly property int fixedHeight: 740

    width: fixedWidth
    height: fixedHeight
    minimumWidth: fixedWidth
    maximumWidth: fixedWidth
    minimumHeight: fixedHeight
    maximumHeight: fixedHeight
    // A platform that ignores the size hints is answered by resizing straight back.
    onWidthChanged: if (width !== fixedWidth) width = fixedWidth
    onHeightChanged: if (height !== fixedHeight) height = fixedHeight

    title: "Vastrel Download Manager"
    color: "#080C12"

    palette.window: "#2A3B50"
    palette.windowText: "#E8F0F8"
    palette.base: "#060A0F"
    palette.alternateBase: "#0F1620"
    palette.text: "#E8F0F8"
    palette.placeholderText: "#3A5068"
    palette.button: "#16202E"
    palette.buttonText: "#E8F0F8"
    palette.brightText: "#FFFFFF"
    palette.highlight: "#00D4A0"
    palette.highlightedText: "#04342C"
    palette.light: "#1C2A3A"
    palette.midlight: "#16202E"
    palette.mid: "#0F1620"
    palette.dark: "#060A0F"
    palette.shadow: "#000000"
    palette.toolTipBase: "#16202E"
    palette.toolTipText: "#E8F0F8"
    palette.link: "#3A9EFF"

    // Everything is laid out in a frame of the fixed size, so no layout ever sees another one.
    Item {
        id: frame
        objectName: "frame"
        width: root.fixedWidth
        height: root.fixedHeight

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            TopBar {
                objectName: "topBar"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
            }

            Rectangle {
                id: mainArea
                objectName: "mainArea"
                Layout.fillWidth: true
                Layout.fillHeight: true
                color: "#080C12"
                clip: true

                Rectangle {
                    id: sidebar
                    objectName: "sidebar"
                    x: 0
                    y: 0
                    width: 204
                    height: mainArea.height
                    color: "#0F1620"

                    Rectangle {
                        x: 203
                        y: 0
                        width: 1
                        height: sidebar.height
                        color: "#10FFFFFF"
                    }
                }

                ColumnLayout {
                    objectName: "sidebarColumn"
                    x: 0
                    y: 0
                    width: 204
                    height: mainArea.height
                    spacing: 0

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 10
                    }

                    Item {
                        objectName: "queueCaptionRow"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 24

                        SectionLabel {
                            objectName: "queueCaption"
                            x: 14
                            width: 190
                            text: "QUEUE"
                        }
                    }

                    // Sidebar entry "Downloads".
                    Item {
                        objectName: "navDownloadsSlot"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38
                    }

                    // Sidebar entry "Paused".
                    Item {
                        objectName: "navPausedSlot"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38
                    }

                    Item {
                        Layout.fillWidth: true
                        Layout.preferredHeight: 14
                    }

                    Item {
                        objectName: "sidebarFiller"
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                    }

                    Item {
                        objectName: "appCaptionRow"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 24

                        SectionLabel {
                            objectName: "appCaption"
                            x: 14
                            width: 190
                            text: "APP"
                        }
                    }

                    // Sidebar entry "Settings".
                    Item {
                        objectName: "navSettingsSlot"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38
                    }
                }

                Rectangle {
                    id: content
                    objectName: "content"
                    x: 204
                    y: 0
                    width: mainArea.width - 204
                    height: mainArea.height
                    color: "#080C12"
                    clip: true

                    ColumnLayout {
                        anchors.fill: parent
                        spacing: 0

                        // At most one page exists at a time; it is created when `page` names
                        // it and destroyed when `page` changes away from it.
                        Item {
                            id: pageArea
                            objectName: "pageArea"
                            Layout.fillWidth: true
                            Layout.fillHeight: true

                            Loader {
                                id: downloadsPageSlot
                                objectName: "downloadsPageSlot"
                                anchors.fill: parent
                                active: root.page === "downloads"
                            }

                            Loader {
                                id: settingsPageSlot
                                objectName: "settingsPageSlot"
                                anchors.fill: parent
                                active: root.page === "settings"
                            }
                        }

                        StatusRow {
                            objectName: "statusRow"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 40
                            text: root.status_text
                            ok: root.status_ok
                        }

                        LogStrip {
                            objectName: "logStrip"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 24
                            text: root.log_text
                        }
                    }
                }
            }
        }

        // The confirmation form lies over everything and takes the pointer first; nothing of
        // it exists while `prompt_visible` is false.
        Loader {
            id: promptSlot
            objectName: "promptSlot"
            x: 0
            y: 0
            width: root.fixedWidth
            height: root.fixedHeight
            active: root.prompt_visible
        }
    }
}
