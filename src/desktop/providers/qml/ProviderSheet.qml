import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// A modal sheet over the window holding a fresh form each time it opens.
// Escape closes it; a press outside does not; closing tells the page.
Popup {
    id: sheet
    required property var page
    property Component form
    parent: Overlay.overlay
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: parent
    width: 560
    height: 620
    padding: 0
    visible: sheet.page.sheetOpen
    onClosed: sheet.page.closeSheet()
    background: Rectangle { radius: 10; color: Latte.background; border.width: 1; border.color: Latte.border }

    contentItem: Loader {
        objectName: "sheetLoader"
        active: sheet.page.sheetOpen
        sourceComponent: sheet.form
    }
}
