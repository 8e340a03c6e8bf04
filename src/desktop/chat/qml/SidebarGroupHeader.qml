import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// A folder group's header: chevron, folder, title and count; a click flips
// the group's collapsed state in the store. The label is padded 6 left and
// right and 4 top and bottom, and that whole rectangle takes clicks and the
// hover highlight; the header's 6 above it takes neither.
T.AbstractButton {
    id: header

    required property string groupKey
    required property string label
    required property bool collapsed
    required property int itemCount
    readonly property bool unbound: groupKey === "__unbound__"
    readonly property string title: unbound ? I18n.tr.t(LKey.SideUnbound) : label
    readonly property string tooltip: unbound ? I18n.tr.t(LKey.SideUnboundTooltip)
                                              : I18n.tr.t(LKey.SideGroupTooltip, {path: groupKey})

    objectName: "group:" + groupKey
    topInset: 6
    topPadding: topInset + 4
    bottomPadding: 4
    leftPadding: 6
    rightPadding: 6
    hoverEnabled: true
    implicitWidth: contentItem.implicitWidth + leftPadding + rightPadding
    implicitHeight: contentItem.implicitHeight + topPadding + bottomPadding
    // Pointer and hover only over the highlight, not the inset above it.
    containmentMask: background

    onClicked: DesktopAppState.toggleGroupCollapsed(groupKey)

    contentItem: RowLayout {
        spacing: 6
        Item {
            implicitWidth: 9
            implicitHeight: 9
            Icon {
                objectName: "chevron"
                anchors.centerIn: parent
                name: "chevron.down"
                size: 9
                rotation: header.collapsed ? -90 : 0
                color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.6)
            }
        }
        Icon {
            name: "folder"
            size: 11
            color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.75)
        }
        LText {
            objectName: "groupTitle"
            Layout.fillWidth: true
            text: header.title
            font: LatteFont.derived(LatteFont.font11, {weight: Font.Medium})
            color: Qt.rgba(Latte.foreground.r, Latte.foreground.g, Latte.foreground.b, 0.85)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        LText {
            objectName: "groupCount"
            text: String(header.itemCount)
            font: LatteFont.font9
            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.6)
        }
    }
    background: HoverHighlight {
        objectName: "groupHighlight"
        cornerRadius: 6
    }

    T.ToolTip.visible: hovered
    T.ToolTip.text: tooltip
    T.ToolTip.delay: 500
}
