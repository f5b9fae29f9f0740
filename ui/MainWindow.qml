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

    // Only a place outside the form, taken while the rest of the window is in use, counts as
    // where the keyboard was: the form opening or closing moves the focus in either order.
    onActiveFocusItemChanged: {
        if (activeFocusItem !== null && !prompt_visible && belowForm.enabled) {
            promptSlot.focusBefore = activeFocusItem
        }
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

        // While the form is shown everything below it is out of use: no pointer, no key and no
        // place in the Tab chain reaches it, so Tab and Shift+Tab cycle through the form.
        ColumnLayout {
            id: belowForm
            anchors.fill: parent
            spacing: 0
            enabled: !root.prompt_visible
            onEnabledChanged: {
                if (enabled && promptSlot.focusBefore !== null) {
                    promptSlot.focusBefore.forceActiveFocus()
                }
            }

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

                        NavItem {
                            objectName: "navDownloads"
                            anchors.fill: parent
                            icon: "\u2193"
                            text: "Downloads"
                            active: root.page === "downloads"
                            badge: root.downloads_count < 1 ? "" : String(root.downloads_count)
                            onClicked: root.page = "downloads"
                        }
                    }

                    // Sidebar entry "Paused".
                    Item {
                        objectName: "navPausedSlot"
                        Layout.fillWidth: true
                        Layout.preferredHeight: 38

                        // Shows the downloads page like "Downloads"; it filters nothing and is
                        // never drawn as active.
                        NavItem {
                            objectName: "navPaused"
                            anchors.fill: parent
                            icon: "\u23F8"
                            text: "Paused"
                            active: false
                            badge: root.paused_count < 1 ? "" : String(root.paused_count)
                            onClicked: root.page = "downloads"
                        }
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

                        NavItem {
                            objectName: "navSettings"
                            anchors.fill: parent
                            icon: "\u2699"
                            text: "Settings"
                            active: root.page === "settings"
                            badge: ""
                            onClicked: root.page = "settings"
                        }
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
                                sourceComponent: downloadsPageComponent
                            }

                            Loader {
                                id: settingsPageSlot
                                objectName: "settingsPageSlot"
                                anchors.fill: parent
                                active: root.page === "settings"
                                sourceComponent: settingsPageComponent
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
            sourceComponent: promptComponent
            onLoaded: (item as Item).forceActiveFocus()

            // Where the keyboard was before the form came; it goes back there when the form
            // closes.
            property Item focusBefore: null
        }
    }

    // A page or the form is linked to the window's properties of the same names when it is
    // made: each Binding writes the window's value into it (so the window's value is kept) and
    // keeps doing so on every change, and each change handler writes the page's value back.
    // Its callbacks are forwarded to the window's unchanged.
    // The components reach the window through its id, which the linter is told to trust: this Qt's
    // Loader makes a component in a context of its own and so refuses one bound to the file (pragma
    // ComponentBehavior: Bound); unbound, the linter cannot know that the component sees the file's
    // ids, as it does where a Loader of this file makes it.
    // qmllint disable unqualified
    Component {
        id: downloadsPageComponent

        DownloadsPage {
            id: downloadsPage
            objectName: "downloadsPage"

            download_rows: root.download_rows

            Binding {

                target: downloadsPage

                property: "new_url"

                value: root.new_url

            }
            Binding {
                target: downloadsPage
                property: "new_output_path"
                value: root.new_output_path
            }
            Binding {
                target: downloadsPage
                property: "new_connections"
                value: root.new_connections
            }
            Binding {
                target: downloadsPage
                property: "selected_id"
                value: root.selected_id
            }
            Binding {
                target: downloadsPage
                property: "percent_text"
                value: root.percent_text
            }
            Binding {
                target: downloadsPage
                property: "speed_text"
                value: root.speed_text
            }
            Binding {
                target: downloadsPage
                property: "downloaded_text"
                value: root.downloaded_text
            }
            Binding {
                target: downloadsPage
                property: "progress"
                value: root.progress
            }
            onNew_urlChanged: root.new_url = new_url
            onNew_output_pathChanged: root.new_output_path = new_output_path
            onNew_connectionsChanged: root.new_connections = new_connections
            onSelected_idChanged: root.selected_id = selected_id
            onPercent_textChanged: root.percent_text = percent_text
            onSpeed_textChanged: root.speed_text = speed_text
            onDownloaded_textChanged: root.downloaded_text = downloaded_text
            onProgressChanged: root.progress = progress

            onStart_download: (url, output_path, connections) =>
                              root.start_download(url, output_path, connections)
            onPause_all: root.pause_all()
            onResume_all: root.resume_all()
            onCancel_incomplete: root.cancel_incomplete()
            onClear_completed: root.clear_completed()
            onPause_download: id => root.pause_download(id)
            onResume_download: id => root.resume_download(id)
            onCancel_download: id => root.cancel_download(id)
            onRemove_from_list: id => root.remove_from_list(id)
            onOpen_file: id => root.open_file(id)
            onOpen_folder: id => root.open_folder(id)
            onDownload_selected: id => root.download_selected(id)
        }
    }

    Component {
        id: settingsPageComponent

        SettingsPage {
            id: settingsPage
            objectName: "settingsPage"

            Binding {

                target: settingsPage

                property: "default_connections"

                value: root.default_connections

            }
            Binding {
                target: settingsPage
                property: "max_connections"
                value: root.max_connections
            }
            Binding {
                target: settingsPage
                property: "chunk_size_mb"
                value: root.chunk_size_mb
            }
            Binding {
                target: settingsPage
                property: "stall_timeout_secs"
                value: root.stall_timeout_secs
            }
            Binding {
                target: settingsPage
                property: "retry_count"
                value: root.retry_count
            }
            Binding {
                target: settingsPage
                property: "retry_delay_secs"
                value: root.retry_delay_secs
            }
            Binding {
                target: settingsPage
                property: "download_dir"
                value: root.download_dir
            }
            onDefault_connectionsChanged: root.default_connections = default_connections
            onMax_connectionsChanged: root.max_connections = max_connections
            onChunk_size_mbChanged: root.chunk_size_mb = chunk_size_mb
            onStall_timeout_secsChanged: root.stall_timeout_secs = stall_timeout_secs
            onRetry_countChanged: root.retry_count = retry_count
            onRetry_delay_secsChanged: root.retry_delay_secs = retry_delay_secs
            onDownload_dirChanged: root.download_dir = download_dir

            onSave_settings: (default_connections, max_connections, chunk_size_mb,
                              stall_timeout_secs, retry_count, retry_delay_secs, download_dir) =>
                             root.save_settings(default_connections, max_connections, chunk_size_mb,
                                                stall_timeout_secs, retry_count, retry_delay_secs,
                                                download_dir)
            onBack: root.page = "downloads"
        }
    }

    Component {
        id: promptComponent

        PromptDialog {
            id: promptDialog
            objectName: "promptDialog"

            // Shown only; the form never changes these.
            prompt_url: root.prompt_url
            prompt_file_name: root.prompt_file_name
            prompt_file_size: root.prompt_file_size

            Binding {

                target: promptDialog

                property: "prompt_save_as"

                value: root.prompt_save_as

            }
            Binding {
                target: promptDialog
                property: "prompt_category"
                value: root.prompt_category
            }
            Binding {
                target: promptDialog
                property: "prompt_folder"
                value: root.prompt_folder
            }
            Binding {
                target: promptDialog
                property: "prompt_description"
                value: root.prompt_description
            }
            Binding {
                target: promptDialog
                property: "prompt_remember_path"
                value: root.prompt_remember_path
            }
            onPrompt_save_asChanged: root.prompt_save_as = prompt_save_as
            onPrompt_categoryChanged: root.prompt_category = prompt_category
            onPrompt_folderChanged: root.prompt_folder = prompt_folder
            onPrompt_descriptionChanged: root.prompt_description = prompt_description
            onPrompt_remember_pathChanged: root.prompt_remember_path = prompt_remember_path

            onConfirm: (url, file_name, category, remember_path) =>
                       root.forward_confirm(url, file_name, category, remember_path)
            onCancel: root.cancel_prompt()
            onBrowse_folder: root.browse_prompt_folder()
            onAdd_category: root.add_category()
        }
    }
    // qmllint enable unqualified
}
