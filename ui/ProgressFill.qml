import QtQuick
import QtQuick.Window

// The fill of a progress bar: as wide as `progress` of `trackWidth`, not clamped (the track
// cuts what lies beyond it). A change of progress glides from where the fill stands; the
// progress glides, not the width, so a track that takes its width when it is laid out shows
// the fill at once.
//
// Only what can be seen is drawn, since every change costs a frame and a window that runs all
// day sees thousands of them: a step that moves the fill's edge by less than a device pixel
// leaves the fill as it stands (the steps add up until they show), a step of a few pixels is
// drawn at once, and only a longer one glides. The ends, nothing and the whole track, are always
// shown exactly.
Item {
    id: fill

    property real progress: 0
    property real trackWidth: 0
    // How long a glide takes.
    property int duration: 300
    // False while the owner is being made: what is made shows its value at once.
    property bool animated: false

    // Steps shorter than this many device pixels are drawn at once.
    readonly property real glideFrom: 3
    // The progress the fill shows, or glides to.
    property real destination: 0
    property real shown: 0
    property bool gliding: false
    // Until the fill is made, whatever its owner's state, a progress is taken as it is.
    property bool made: false

    width: shown * trackWidth

    Behavior on shown {
        enabled: fill.gliding
        NumberAnimation {
            id: glide
            duration: fill.duration
            easing.type: Easing.Bezier
            easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        }
    }

    function follow() {
        const drawn = made && animated && trackWidth > 0
        const pixels = Math.abs(progress - destination) * trackWidth * Screen.devicePixelRatio
        const atEnd = progress <= 0 || progress >= 1
        if (drawn && !glide.running && pixels < 1 && !(atEnd && progress !== destination)) {
            return
        }
        gliding = drawn && (glide.running || pixels >= glideFrom)
        destination = progress
        shown = progress
    }

    onProgressChanged: follow()
    Component.onCompleted: {
        gliding = false
        destination = progress
        shown = progress
        made = true
    }
}
