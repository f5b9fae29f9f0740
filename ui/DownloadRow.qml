import QtQuick
import QtQuick.Layouts
import "status_color.js" as StatusColor

// One entry of the download list: a card with the status stripe, the name and detail line, the
// status pill, the buttons that fit the status, and the progress track with its percentage.
// The row only raises callbacks; the list turns them into a selection and window callbacks.
Item {
    id: row

    // What the list hands over for this row (the seven values of one list entry). The row keeps
    // showing `record` unless one of the seven values differs, so handing it an equal entry
    // evaluates nothing again and restarts no animation.
    property var offered: null
    // The entry the row shows.
    property var record: ({
            "downloaded": "",
            "file_name": "",
            "id": "",
            "percent": "",
            "progress": 0,
            "speed": "",
            "status": ""
        })
    property bool selected: false

    signal clicked
    signal pause
    signal resume
    signal open_file
    signal open_folder
    signal cancel
    signal remove

    readonly property string status: record.status
    readonly property color statusColor: StatusColor.status_color(status)

    // Animations start only once the row stands, so a row that is created shows its values
    // at once instead of gliding to them.
    property bool settled: false

    function normalised(entry) {
        const text = value => value === undefined || value === null ? "" : String(value)
        const next = entry || {}
        return {
            "downloaded": text(next.downloaded),
            "file_name": text(next.file_name),
            "id": text(next.id),
            "percent": text(next.percent),
            "progress": Number(next.progress) || 0,
            "speed": text(next.speed),
            "status": text(next.status)
        }
    }

    // Replaces the shown entry only when one of its seven values changed.
    function take(entry) {
        const next = normalised(entry)
        const now = record
        if (next.downloaded === now.downloaded && next.file_name === now.file_name
                && next.id === now.id && next.percent === now.percent
                && next.progress === now.progress && next.speed === now.speed
                && next.status === now.status) {
            return
        }
        record = next
    }

    onOfferedChanged: take(offered)
    Component.onCompleted: {
        take(offered)
        settled = true
    }

    height: 98
    implicitHeight: 98
    Layout.minimumHeight: 98
    Layout.preferredHeight: 98
    Layout.maximumHeight: 98
    Layout.fillWidth: true

    MouseArea {
        id: cardTouch
        objectName: "cardTouch"
        x: 0
        y: 0
        width: row.width
        height: 88
        hoverEnabled: true
        onClicked: row.clicked()
    }

    Rectangle {
        id: card
        objectName: "card"
        x: 0
        y: 0
        width: row.width
        height: 88
        radius: 10
        border.width: 1
        color: row.selected || cardTouch.containsMouse ? "#16202E" : "#0F1620"
        border.color: row.selected ? "#4000D4A0" : "#10FFFFFF"

        Behavior on color {
            enabled: row.settled
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
        Behavior on border.color {
            enabled: row.settled
            ColorAnimation {
                duration: 120
                easing.type: Easing.Linear
            }
        }
    }

    Rectangle {
        objectName: "stripe"
        x: 0
        y: 8
        width: 3
        height: 72
        radius: 2
        color: row.statusColor
        opacity: row.status === "Queued" ? 0 : 1
    }

    Item {
        id: content
        objectName: "content"
        x: 16
        y: 10
        width: row.width - 32
        height: 68

        RowLayout {
            id: topLine
            objectName: "topLine"
            x: 0
            y: 0
            width: content.width
            height: Math.max(28, nameText.implicitHeight + 3 + detailText.implicitHeight)
            spacing: 8

            ColumnLayout {
                objectName: "textColumn"
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignLeft | Qt.AlignTop
                spacing: 3

                Text {
                    id: nameText
                    objectName: "nameText"
                    Layout.fillWidth: true
                    text: row.record.file_name
                    color: "#E8F0F8"
                    font.pixelSize: 13
                    font.weight: 600
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }

                Text {
                    id: detailText
                    objectName: "detailText"
                    Layout.fillWidth: true
                    text: row.record.status + "  \u00B7  " + row.record.percent + "  \u00B7  "
                          + row.record.speed + "  \u00B7  " + row.record.downloaded
                    color: "#3A5068"
                    font.pixelSize: 11
                    horizontalAlignment: Text.AlignLeft
                    verticalAlignment: Text.AlignTop
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            RowLayout {
                id: actions
                objectName: "actions"
                Layout.alignment: Qt.AlignRight | Qt.AlignTop
                spacing: 6

                StatusPill {
                    objectName: "statusPill"
                    Layout.alignment: Qt.AlignTop
                    status: row.status
                }

                // The three buttons that depend on the status exist only while it calls for
                // them; an absent one takes neither room nor spacing. Each reaches the row through
                // its id, which the linter is told to trust on that line: this Qt's Loader makes a
                // component in a context of its own and so refuses one bound to the file (pragma
                // ComponentBehavior: Bound); unbound, the linter cannot know that the component
                // sees the file's ids, as it does where a Loader of this file makes it.
                Loader {
                    objectName: "pauseSlot"
                    Layout.alignment: Qt.AlignTop
                    active: row.status === "Running"
                    visible: active
                    sourceComponent: ActionButton {
                        objectName: "pauseButton"
                        icon: "\u23F8"
                        variant: "ghost"
                        onClicked: row.pause() // qmllint disable unqualified
                    }
                }

                Loader {
                    objectName: "resumeSlot"
                    Layout.alignment: Qt.AlignTop
                    active: row.status === "Paused" || row.status === "Failed"
                            || row.status === "Queued"
                    visible: active
                    sourceComponent: ActionButton {
                        objectName: "resumeButton"
                        icon: "\u25B6"
                        variant: "accent"
                        onClicked: row.resume() // qmllint disable unqualified
                    }
                }

                Loader {
                    objectName: "openFileSlot"
                    Layout.alignment: Qt.AlignTop
                    active: row.status === "Completed"
                    visible: active
                    sourceComponent: ActionButton {
                        objectName: "openFileButton"
                        icon: "\u{1F4C4}"
                        variant: "ghost"
                        onClicked: row.open_file() // qmllint disable unqualified
                    }
                }

                ActionButton {
                    objectName: "openFolderButton"
                    Layout.alignment: Qt.AlignTop
                    icon: "\u{1F4C2}"
                    variant: "ghost"
                    onClicked: row.open_folder()
                }

                ActionButton {
                    objectName: "dangerButton"
                    Layout.alignment: Qt.AlignTop
                    icon: row.status === "Completed" ? "\u{1F5D1}" : "\u2715"
                    variant: "danger"
                    // Decided by the status at the moment of the click.
                    onClicked: {
                        if (row.record.status === "Completed") {
                            row.remove()
                        } else {
                            row.cancel()
                        }
                    }
                }
            }
        }

        Item {
            id: bottomLine
            objectName: "bottomLine"
            x: 0
            y: topLine.height + 8
            width: content.width
            height: Math.max(5, percentLabel.implicitHeight)

            Item {
                id: trackBox
                objectName: "trackBox"
                x: 0
                y: 0
                width: content.width - 54
                height: 5

                Rectangle {
                    id: track
                    objectName: "track"
                    anchors.fill: parent
                    color: "#060A0F"
                    radius: 2.5
                    clip: true

                    // The fill's width is not clamped; what lies beyond the track is cut at
                    // the track's rounded end by drawing at most the track's own width.
                    ProgressFill {
                        id: fill
                        objectName: "fill"
                        progress: row.record.progress
                        trackWidth: track.width
                        duration: 300
                        animated: row.settled
                        x: 0
                        y: 0
                        height: 5

                        Rectangle {
                            objectName: "fillShape"
                            x: 0
                            y: 0
                            width: Math.max(0, Math.min(fill.width, track.width))
                            height: 5
                            radius: 2.5
                            color: row.statusColor
                        }
                    }
                }
            }

            Text {
                id: percentLabel
                objectName: "percentLabel"
                x: trackBox.width + 10
                y: 0
                width: 54
                height: bottomLine.height
                text: row.record.percent
                color: "#6B8AAA"
                font.pixelSize: 11
                font.weight: 600
                horizontalAlignment: Text.AlignRight
                verticalAlignment: Text.AlignVCenter
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}
