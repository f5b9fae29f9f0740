import QtQuick
import QtQuick.Layouts
import QtQuick.Controls.Fusion

// The main page: the URL bar, the details strip of the selected download, the bulk actions
// and the list of downloads. It keeps nothing of its own: the window links its properties to
// the window's and forwards its callbacks.
Item {
    id: page

    property string new_url: ""
    property string new_output_path: ""
    property int new_connections: 8
    property var download_rows: null
    property string selected_id: ""
    property string percent_text: "No download selected"
    property string speed_text: "Speed: 0 B/s"
    property string downloaded_text: "Downloaded: 0 B / 0 B"
    property real progress: 0

    signal start_download(string url, string output_path, int connections)
    signal pause_all
    signal resume_all
    signal cancel_incomplete
    signal clear_completed
    signal pause_download(string id)
    signal resume_download(string id)
    signal cancel_download(string id)
    signal remove_from_list(string id)
    signal open_file(string id)
    signal open_folder(string id)
    signal download_selected(string id)

    // The number of rows of `download_rows`; the placeholder exists while it is 0. Taken from
    // the model, which tells at once; the list view counts its rows only when it lays out.
    readonly property int row_count: download_rows && download_rows.count !== undefined
                                     ? download_rows.count : rowsList.count

    // The fill glides only once the page stands, so a new page shows the value at once.
    property bool settled: false
    Component.onCompleted: settled = true

    implicitWidth: 836
    implicitHeight: 624

    // What a click on a row or on one of its buttons does: select the row, tell the window,
    // then raise the button's own callback. The id is read once, before anything can change.
    function row_action(id, action) {
        page.selected_id = id
        page.download_selected(id)
        if (action !== "") {
            page[action](id)
        }
    }

    // The details strip and the list share what the fixed bands leave: each first gets its
    // preferred height, then the rest is split equally.
    readonly property real headerHeight: Math.max(percentText.implicitHeight,
                                                  speedText.implicitHeight) + 16
    readonly property real detailsPreferredHeight: 10 + headerHeight + 7 + 7
                                                   + downloadedText.implicitHeight + 10
    readonly property real listPreferredHeight: 50
    readonly property real spareHeight: Math.max(0, height - 64 - 48 - detailsPreferredHeight
                                                 - listPreferredHeight)
    // Whole pixels: the list takes the odd one.
    readonly property real detailsHeight: Math.floor(detailsPreferredHeight + spareHeight / 2)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // --- URL bar ---------------------------------------------------------------------
        Rectangle {
            id: urlBar
            objectName: "urlBar"
            Layout.fillWidth: true
            Layout.minimumHeight: 64
            Layout.preferredHeight: 64
            Layout.maximumHeight: 64
            color: "#0F1620"

            RowLayout {
                objectName: "urlBarRow"
                x: 18
                y: 14
                height: 36
                spacing: 8

                Rectangle {
                    id: urlBox
                    objectName: "urlBox"
                    Layout.preferredWidth: 10 + linkIcon.Layout.preferredWidth + 6
                                           + urlField.Layout.preferredWidth + 6
                    Layout.preferredHeight: 36
                    color: "#060A0F"
                    border.width: 1
                    border.color: "#10FFFFFF"
                    radius: 8
                    clip: true

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 6
                        spacing: 6

                        Text {
                            id: linkIcon
                            objectName: "linkIcon"
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.preferredHeight: 36
                            text: "\u{1F517}"
                            color: "#3A5068"
                            font.pixelSize: 14
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        TextField {
                            id: urlField
                            objectName: "urlField"
                            // As wide as its placeholder needs, never below 160, and never
                            // growing with what is typed.
                            Layout.preferredWidth: Math.max(160, Math.ceil(
                                                                placeholderMetrics.advanceWidth)
                                                            + leftPadding + rightPadding + 8)
                            Layout.fillWidth: true
                            Layout.preferredHeight: 36
                            placeholderText: "Paste URL \u2014 https:// or ftp://"
                            text: page.new_url
                            onTextEdited: page.new_url = text

                            TextMetrics {
                                id: placeholderMetrics
                                font: urlField.font
                                text: urlField.placeholderText
                            }
                        }
                    }
                }

                TextField {
                    id: outputField
                    objectName: "outputField"
                    Layout.preferredWidth: 170
                    Layout.preferredHeight: 36
                    placeholderText: "Output path"
                    text: page.new_output_path
                    onTextEdited: page.new_output_path = text
                }

                Rectangle {
                    objectName: "connectionsBox"
                    Layout.preferredWidth: 108
                    Layout.preferredHeight: 36
                    color: "#16202E"
                    border.width: 1
                    border.color: "#10FFFFFF"
                    radius: 8
                    clip: true

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 4
                        spacing: 4

                        Text {
                            objectName: "connectionsLabel"
                            Layout.preferredHeight: 36
                            Layout.alignment: Qt.AlignVCenter
                            text: "Conn."
                            color: "#3A5068"
                            font.pixelSize: 11
                            verticalAlignment: Text.AlignVCenter
                            Accessible.role: Accessible.StaticText
                            Accessible.name: text
                        }

                        NumberBox {
                            id: connectionsSpin
                            objectName: "connectionsSpin"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 36
                            Layout.alignment: Qt.AlignVCenter
                            minimum: 1
                            maximum: 64
                            number: page.new_connections
                            onValueModified: page.new_connections = value
                        }
                    }
                }

                PrimaryButton {
                    objectName: "startButton"
                    text: "\u25B6  Start"
                    onClicked: {
                        // A count typed is the value already; text that is not yet one within
                        // the range is settled by the box as it lets go of the keyboard, so
                        // what it shows is what is sent.
                        page.forceActiveFocus()
                        page.start_download(urlField.text, outputField.text,
                                            connectionsSpin.value)
                    }
                }
            }

            Rectangle {
                x: 0
                y: urlBar.height - 1
                width: urlBar.width
                height: 1
                color: "#10FFFFFF"
            }
        }

        // --- Details strip -----------------------------------------------------------------
        Rectangle {
            id: details
            objectName: "detailsStrip"
            Layout.fillWidth: true
            Layout.minimumHeight: page.detailsHeight
            Layout.preferredHeight: page.detailsHeight
            Layout.maximumHeight: page.detailsHeight
            color: "#0F1620"

            Item {
                id: header
                objectName: "detailsHeader"
                x: 18
                y: 10
                width: details.width - 36
                height: page.headerHeight

                Text {
                    id: percentText
                    objectName: "percentText"
                    x: 8
                    y: 8
                    width: header.width - 16 - 10 - 150
                    height: header.height - 16
                    text: page.percent_text
                    color: "#E8F0F8"
                    font.pixelSize: 13
                    font.weight: 700
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    id: speedText
                    objectName: "speedText"
                    x: header.width - 8 - 150
                    y: 8
                    width: 150
                    height: header.height - 16
                    text: page.speed_text
                    color: "#00D4A0"
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignRight
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            Rectangle {
                id: detailsTrack
                objectName: "detailsTrack"
                x: 18
                y: header.y + header.height + 7
                width: details.width - 36
                height: Math.max(0, details.height - 10 - header.height - 7 - 7
                                 - downloadedText.implicitHeight - 10)
                color: "#060A0F"
                radius: 4
                clip: true

                // Not clamped; what would lie beyond the track is cut at its rounded end.
                ProgressFill {
                    id: detailsFill
                    objectName: "detailsFill"
                    progress: page.progress
                    trackWidth: page.width - 36
                    duration: 250
                    animated: page.settled
                    x: 0
                    y: 0
                    height: detailsTrack.height

                    Rectangle {
                        objectName: "detailsFillShape"
                        x: 0
                        y: 0
                        width: Math.max(0, Math.min(detailsFill.width, detailsTrack.width))
                        height: detailsTrack.height
                        radius: 4
                        color: "#00D4A0"
                    }
                }
            }

            Text {
                id: downloadedText
                objectName: "downloadedText"
                x: 18
                y: detailsTrack.y + detailsTrack.height + 7
                width: details.width - 36
                text: page.downloaded_text
                color: "#3A5068"
                font.pixelSize: 11
                elide: Text.ElideRight
                maximumLineCount: 1
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Rectangle {
                x: 0
                y: details.height - 1
                width: details.width
                height: 1
                color: "#10FFFFFF"
            }
        }

        // --- Bulk actions ------------------------------------------------------------------
        Rectangle {
            id: bulkBar
            objectName: "bulkBar"
            Layout.fillWidth: true
            Layout.minimumHeight: 48
            Layout.preferredHeight: 48
            Layout.maximumHeight: 48
            color: "#0F1620"

            RowLayout {
                x: 18
                y: 6
                height: 36
                spacing: 8

                SecondaryButton {
                    objectName: "pauseAllButton"
                    text: "Pause All"
                    onClicked: page.pause_all()
                }
                SecondaryButton {
                    objectName: "resumeAllButton"
                    text: "Resume All"
                    onClicked: page.resume_all()
                }
                SecondaryButton {
                    objectName: "cancelIncompleteButton"
                    width: 140
                    text: "Cancel Incomplete"
                    onClicked: page.cancel_incomplete()
                }
                SecondaryButton {
                    objectName: "clearCompletedButton"
                    width: 140
                    text: "Clear Completed"
                    onClicked: page.clear_completed()
                }
            }

            Rectangle {
                x: 0
                y: bulkBar.height - 1
                width: bulkBar.width
                height: 1
                color: "#10FFFFFF"
            }
        }

        // --- Download list -----------------------------------------------------------------
        Rectangle {
            id: listBand
            objectName: "listBand"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: page.listPreferredHeight
            color: "#080C12"

            // Only the rows in the visible part exist: a long list is laid out by count, and
            // its rows are made as they scroll into view. A row that is made shows its values
            // at once. Rows kept beyond the view would take every change of their downloads
            // unseen, and on a day of many running downloads that is most of the window's work.
            ScrollView {
                id: listView
                objectName: "listView"
                anchors.fill: parent
                ScrollBar.vertical: DarkScrollBar {
                    view: listView
                }

                ListView {
                    id: rowsList
                    objectName: "rowsList"
                    model: page.download_rows
                    contentWidth: width
                    clip: true
                    spacing: 8
                    // The list's padding of 14 above and below the rows.
                    topMargin: 14
                    bottomMargin: 14
                    cacheBuffer: 0

                    // The delegate reaches the page and the list through their ids, which the
                    // linter is told to trust: the file cannot be bound to its components
                    // (pragma ComponentBehavior: Bound), as this Qt's Loader refuses bound ones
                    // and the placeholder below is made by one; the list makes the delegate here.
                    // qmllint disable unqualified
                    delegate: DownloadRow {
                        required property var model
                        objectName: "downloadRow"
                        x: 18
                        width: rowsList.width - 36
                        offered: model.row
                        selected: record.id === (page ? page.selected_id : "")
                        onClicked: page.row_action(record.id, "")
                        onPause: page.row_action(record.id, "pause_download")
                        onResume: page.row_action(record.id, "resume_download")
                        onOpen_file: page.row_action(record.id, "open_file")
                        onOpen_folder: page.row_action(record.id, "open_folder")
                        onCancel: page.row_action(record.id, "cancel_download")
                        onRemove: page.row_action(record.id, "remove_from_list")
                    }
                    // qmllint enable unqualified
                }
            }

            // While there are no rows the placeholder fills what the list shows.
            Loader {
                id: placeholderSlot
                objectName: "placeholderSlot"
                x: 18
                y: 14
                width: listBand.width - 36
                height: listBand.height - 28
                active: page.row_count === 0
                sourceComponent: EmptyListPlaceholder {
                    objectName: "emptyListPlaceholder"
                }
            }
        }
    }
}
