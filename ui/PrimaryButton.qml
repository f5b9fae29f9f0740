import QtQuick

// The filled accent button.
FlatButton {
    normalColor: "#00D4A0"
    hoverColor: "#00E8B0"
    pressedColor: "#00B389"
    labelColor: "#04342C"
    labelWeight: 700
}
