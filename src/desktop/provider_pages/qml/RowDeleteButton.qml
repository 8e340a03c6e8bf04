import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Two-click delete: the trash button, or, while `confirming`, the confirm
// button in its place. In a row too narrow for the confirm button even with
// the row's texts cut to nothing, its text is cut at the end, so the button
// stays inside the row.
Item {
    id: del
    property bool confirming: false
    property string deleteTitle: ""
    property string confirmTitle: ""
    property bool disabled: false
    signal ask()
    signal confirm()

    implicitWidth: confirming ? confirmButton.implicitWidth : trash.implicitWidth
    implicitHeight: confirming ? confirmButton.implicitHeight : trash.implicitHeight
    // Never wider than its own width; narrower only while confirming, and
    // only as far as the row lacks room.
    Layout.fillWidth: confirming
    Layout.maximumWidth: implicitWidth
    Layout.minimumWidth: confirming ? Math.min(implicitWidth, 40) : implicitWidth

    RowIconButton {
        id: trash
        objectName: "trashButton"
        visible: !del.confirming
        iconName: "trash"
        tooltip: del.deleteTitle
        enabled: !del.disabled
        onClicked: del.ask()
    }
    LatteButton {
        id: confirmButton
        objectName: "confirmButton"
        visible: del.confirming
        width: del.width
        variant: LatteButton.Primary
        text: del.confirmTitle
        font: LatteFont.xs
        elideLabel: true
        enabled: !del.disabled
        onClicked: del.confirm()
    }
}
