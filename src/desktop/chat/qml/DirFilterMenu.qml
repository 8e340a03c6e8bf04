import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The folder button of the sidebar's filter row and its popover: all
// conversations, the unbound ones, then one row per folder in use. Choosing
// a row sets the store's filter and closes the popover.
T.AbstractButton {
    id: trigger

    readonly property alias open: popover.visible
    readonly property alias rows: rows

    objectName: "dirFilterTrigger"
    implicitWidth: 24
    implicitHeight: 24
    hoverEnabled: true
    onClicked: popover.visible ? popover.close() : popover.open()

    DirFilterModel {
        id: rows
        store: DesktopAppState
    }

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "folder"
            size: 12
            color: rows.filterActive ? Latte.primary : Latte.mutedForeground
        }
    }
    background: Rectangle {
        objectName: "dirFilterTriggerBackground"
        radius: 6
        color: rows.filterActive ? Latte.accent : "transparent"
    }

    T.ToolTip.visible: hovered && !popover.visible
    T.ToolTip.text: I18n.tr.t(LKey.SideFilterTooltip)
    T.ToolTip.delay: 500

    Popup {
        id: popover
        objectName: "dirFilterPopover"

        // The height the window leaves under the trigger; measured on every
        // opening and when the window changes height.
        property real room: 420
        function measure() {
            room = LatteMetrics.popoverRoom(trigger.mapToItem(null, 0, 0).y, trigger.height, trigger.Window.height, 4,
                                            true)
        }

        y: trigger.height + 4
        x: Math.min(0, trigger.width - width)
        width: 224
        // At most 420 and never past the window's bottom margin: the rows
        // scroll instead. Too little room under the trigger and the popup
        // keeps a few rows and is pushed up inside the window's margins.
        height: Math.min(420, list.implicitHeight + topPadding + bottomPadding, Math.max(room, 120))
        margins: 8
        padding: 6
        // Takes the focus while open, so Escape reaches it and closes it.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        // Every opening starts at the top, with the fixed rows in view.
        onAboutToShow: {
            measure()
            flick.contentY = 0
        }

        Connections {
            target: trigger.Window.window
            enabled: popover.visible
            function onHeightChanged() { popover.measure() }
        }

        background: Item {
            LatteShadow { anchors.fill: parent; cornerRadius: 10 }
            Rectangle {
                anchors.fill: parent
                radius: 10
                color: Latte.popover
                border.width: 1
                border.color: Latte.border
            }
        }
        contentItem: Flickable {
            id: flick
            objectName: "dirFilterRows"
            clip: true
            contentHeight: list.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: list
                width: parent.width
                spacing: 2

                Repeater {
                    model: rows
                    delegate: Column {
                        id: entry
                        required property int kind
                        required property string value
                        required property string label
                        required property string desc
                        required property string icon
                        required property bool selected
                        required property bool firstDir
                        readonly property string shown: kind === 0 ? I18n.tr.t(LKey.SideFilterAll)
                                                      : kind === 1 ? I18n.tr.t(LKey.SideUnbound) : label
                        width: list.width
                        // The divider and the section title are items of the
                        // list too: 2 apart like the rows.
                        spacing: list.spacing

                        Item {
                            objectName: "dirFilterDivider"
                            visible: entry.firstDir
                            width: parent.width
                            implicitHeight: 9
                            LatteDivider { y: 4; width: parent.width }
                        }
                        LText {
                            objectName: "dirFilterSection"
                            visible: entry.firstDir
                            leftPadding: 10
                            rightPadding: 10
                            bottomPadding: 2
                            text: I18n.tr.t(LKey.SideByDir)
                            font: LatteFont.font10
                            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g,
                                           Latte.mutedForeground.b, 0.7)
                        }
                        T.AbstractButton {
                            id: choice
                            objectName: "dirFilterRow:" + entry.value
                            readonly property string tooltip: entry.desc !== "" ? entry.desc : entry.shown
                            readonly property bool selected: entry.selected
                            width: parent.width
                            hoverEnabled: true
                            leftPadding: 10
                            rightPadding: 10
                            topPadding: 6
                            bottomPadding: 6
                            implicitHeight: choiceRow.implicitHeight + topPadding + bottomPadding
                            onClicked: {
                                rows.choose(entry.value)
                                popover.close()
                            }
                            contentItem: RowLayout {
                                id: choiceRow
                                spacing: 8
                                Icon {
                                    name: entry.icon
                                    size: 11
                                    color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.7)
                                }
                                LText {
                                    Layout.fillWidth: true
                                    text: entry.shown
                                    font: LatteFont.derived(LatteFont.xs, {weight: entry.selected ? Font.Medium : Font.Normal})
                                    color: Latte.popoverForeground
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                }
                                LText {
                                    objectName: "checkMark"
                                    visible: entry.selected
                                    text: "✓"
                                    font: LatteFont.font10
                                    color: Latte.primary
                                }
                            }
                            background: Rectangle {
                                radius: 8
                                color: entry.selected ? Latte.accent : "transparent"
                                HoverHighlight { anchors.fill: parent; cornerRadius: 8 }
                            }
                            T.ToolTip.visible: hovered
                            T.ToolTip.text: tooltip
                            T.ToolTip.delay: 500
                        }
                    }
                }
            }
        }
    }
}
