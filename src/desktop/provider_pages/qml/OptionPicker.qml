import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// A picker over fixed option labels; `chosen(index)` reports a pick.
ComboBox {
    id: picker
    property var labels: []
    property int selected: -1
    signal chosen(int index)
    Layout.fillWidth: true
    model: labels
    currentIndex: selected
    // What the closed picker shows follows the form's value, also when the
    // options arrive after it (a new model resets currentIndex).
    displayText: selected >= 0 && selected < labels.length ? labels[selected] : ""
    onModelChanged: Qt.callLater(() => picker.currentIndex = Qt.binding(() => picker.selected))
    font: LatteFont.xs
    onActivated: (index) => picker.chosen(index)
    background: Rectangle {
        implicitHeight: 30
        radius: 6
        color: Latte.card
        border.width: 1
        border.color: picker.activeFocus ? Latte.primary : Latte.inputBorder
    }
}
