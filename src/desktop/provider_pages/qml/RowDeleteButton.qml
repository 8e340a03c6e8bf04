import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// Two-click delete: the trash button, or, while `confirming`, the confirm
// button in its place.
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
        variant: LatteButton.Primary
        text: del.confirmTitle
        font: LatteFont.xs
        enabled: !del.disabled
        onClicked: del.confirm()
    }
}
