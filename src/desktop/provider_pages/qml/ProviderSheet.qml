import QtQuick
import QtQuick.Controls
import Quorvane.Desktop

// A modal sheet over the window holding a fresh form each time it opens.
// Escape closes it; a press outside does not; closing tells the page. It is
// 560 × 620 while the window has room, else the window less 16 on each
// side, below the drag strip with the window's buttons.
Popup {
    id: sheet
    required property ProviderPageCore page
    property Component form
    parent: Overlay.overlay
    modal: true
    // Takes the focus as it opens, so Escape closes it before any field has
    // been clicked.
    focus: true
    closePolicy: Popup.CloseOnEscape
    x: LatteMetrics.sheetRect(560, 620, parent ? parent.width : 0, parent ? parent.height : 0).x
    y: LatteMetrics.sheetRect(560, 620, parent ? parent.width : 0, parent ? parent.height : 0).y
    width: LatteMetrics.sheetRect(560, 620, parent ? parent.width : 0, parent ? parent.height : 0).width
    height: LatteMetrics.sheetRect(560, 620, parent ? parent.width : 0, parent ? parent.height : 0).height
    padding: 0
    // Opened and closed by the page's flag; a close of its own (Escape)
    // tells the page. No binding on `visible`, which closing would break.
    readonly property bool wanted: sheet.page.sheetOpen
    onWantedChanged: wanted ? sheet.open() : sheet.close()
    Component.onCompleted: if (wanted) sheet.open()
    onClosed: sheet.page.closeSheet()
    background: Rectangle { radius: 10; color: Latte.background; border.width: 1; border.color: Latte.border }

    contentItem: Loader {
        objectName: "sheetLoader"
        active: sheet.page.sheetOpen
        sourceComponent: sheet.form
    }
}
