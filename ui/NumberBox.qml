import QtQuick
import QtQuick.Controls.Fusion

// A spin box for one of the window's numbers. What is typed is its value at once, as soon as
// the text is a whole number within the range, so every way of leaving the page keeps it; the
// user need not press Enter. `valueModified` reports each change the user makes, typed or
// stepped.
//
// `number` is the value the window holds and is shown as it is. The user chooses between
// `minimum` and `maximum`, but a number the window holds outside them widens the range to
// itself, so it is neither clipped on the way in nor lost on a save; once the user moves away
// from it the range is the plain one again.
SpinBox {
    id: box

    property int minimum: 0
    property int maximum: 99
    property int number: 0

    editable: true

    // The range must take in the number before the number is shown, else the spin box clips
    // it to the old range; bindings give no such order, so both are set here together.
    function show_number() {
        from = Math.min(minimum, number)
        to = Math.max(maximum, number)
        value = number
    }
    onNumberChanged: show_number()
    onMinimumChanged: show_number()
    onMaximumChanged: show_number()
    Component.onCompleted: show_number()

    Connections {
        target: box.contentItem
        ignoreUnknownSignals: true

        // The validator holds the text within the range; only a complete number counts.
        function onTextEdited() {
            const input = box.contentItem as TextInput
            if (!input.acceptableInput) {
                return
            }
            // The locale is the control's own; the linter's type descriptions of this Qt
            // version do not describe QLocale, so it cannot see the property's type.
            const typed = box.valueFromText(input.text, box.locale) // qmllint disable type
            if (typed !== box.value) {
                box.value = typed
                box.valueModified()
            }
        }
    }
}
