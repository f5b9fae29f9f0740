import QtQuick

// The outlined dark button; its label brightens while the pointer is over it.
FlatButton {
    normalColor: "#0F1620"
    hoverColor: "#16202E"
    pressedColor: "#1C2A3A"
    borderWidth: 1
    borderColor: "#1AFFFFFF"
    labelColor: "#6B8AAA"
    labelHoverColor: "#E8F0F8"
    labelWeight: 500
}
