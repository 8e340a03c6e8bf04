import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The chat's working folder as a full-width bar above the composer card:
// the folder's name and full path (or that none is set), whom a change
// affects, and a click opens the popover that browses and binds folders.
T.AbstractButton {
    id: bar
    objectName: "workdirButton"

    readonly property bool bound: DesktopAppState.composer.hasWorkdir
    readonly property string workdir: DesktopAppState.composer.workdir
    readonly property string folderName: bound ? DesktopAppState.pathLabel(workdir) : ""
    readonly property alias popover: popover

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    implicitHeight: 36
    onClicked: popover.visible ? popover.close() : popover.open()

    contentItem: RowLayout {
        spacing: 8

        Icon {
            name: "folder"
            size: 12
            color: Latte.primary
            opacity: 0.8
        }
        RowLayout {
            objectName: "workdirFolder"
            visible: bar.bound
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            spacing: 6
            LText {
                objectName: "workdirLabel"
                visible: bar.folderName !== ""
                text: bar.folderName
                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                color: Latte.foreground
                maximumLineCount: 1
            }
            LText {
                objectName: "workdirPath"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                text: bar.workdir
                font: LatteFont.xs
                color: Latte.mutedForeground
                maximumLineCount: 1
                elide: Text.ElideLeft
            }
        }
        // The hint on the right gives up its width first; in a bar too
        // narrow for these texts alone they are cut at their tails.
        RowLayout {
            id: unsetRow
            objectName: "workdirUnset"
            visible: !bar.bound
            Layout.fillWidth: true
            Layout.maximumWidth: Math.ceil(implicitWidth)
            // The bar's room beside the folder icon, the chevron and the
            // four gaps of the row.
            Layout.minimumWidth: Math.max(0, Math.min(Math.ceil(implicitWidth), bar.availableWidth - 12 - 9 - 4 * 8))
            spacing: 6
            LText {
                objectName: "workdirUnsetText"
                Layout.fillWidth: true
                Layout.minimumWidth: Math.min(Math.ceil(implicitWidth), unsetRow.Layout.minimumWidth)
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: I18n.tr.t(LKey.WdUnset)
                font: LatteFont.xs
                color: Latte.mutedForeground
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            LText {
                objectName: "workdirUnsetHint"
                Layout.fillWidth: true
                Layout.minimumWidth: 0
                Layout.maximumWidth: Math.ceil(implicitWidth)
                text: I18n.tr.t(LKey.WdUnsetHint)
                font: LatteFont.xs
                color: Latte.mutedForeground
                opacity: 0.7
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        Item { Layout.fillWidth: true; Layout.minimumWidth: 0 }
        LText {
            objectName: "workdirHint"
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            Layout.minimumWidth: 0
            text: DesktopAppState.activeConv.hasId ? I18n.tr.t(LKey.WdHintBound) : I18n.tr.t(LKey.WdHintNew)
            font: LatteFont.font10
            color: Latte.mutedForeground
            opacity: 0.7
            maximumLineCount: 1
            elide: Text.ElideRight
        }
        Icon {
            name: "chevron.down"
            size: 9
            color: Latte.mutedForeground
            opacity: 0.6
            rotation: popover.visible ? 180 : 0
        }
    }

    background: Rectangle {
        objectName: "workdirBarFace"
        radius: 12
        color: Latte.background
        border.width: 1
        border.color: bar.hovered ? Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.4)
                                  : Latte.inputBorder
    }

    T.ToolTip.visible: hovered && !popover.visible
    T.ToolTip.text: bound ? workdir : I18n.tr.t(LKey.WdTitleUnset)
    T.ToolTip.delay: 500

    // Hangs from the bar and the padding below it, centred on the bar; opens
    // above the bar when the window has no room below (the usual case, with
    // the composer at the window's bottom).
    WorkdirPopover {
        id: popover
        property bool below: true
        function place() {
            below = LatteMetrics.popoverBelow(bar.mapToItem(null, 0, 0).y, bar.height + 8, height,
                                              bar.Window.height, 4)
        }
        x: (bar.width - width) / 2
        y: below ? bar.height + 8 + 4 : -height - 4
        onAboutToShow: place()
        onHeightChanged: if (visible) place()
    }
}
