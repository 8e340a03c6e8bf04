import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// One conversation of the sidebar: title (with the pin glyph) over agent,
// message count and time; the hover actions while it is the hovered row.
// An archived row never opens and is never shown as active.
Item {
    id: row

    required property var owner  // the Sidebar: hover state and its rules
    required property int kind
    required property string conversationId
    required property string label
    required property bool hasTitle
    required property string agentName
    required property double messageCount
    required property double updatedAtMs
    required property bool pinned

    readonly property bool archived: kind === 3
    readonly property bool active: !archived && DesktopAppState.activeConv.hasId
                                   && DesktopAppState.activeConv.id === conversationId
    readonly property bool hovered: owner.hoveredConversation === conversationId
    readonly property string title: hasTitle ? label : I18n.tr.t(LKey.SideUntitled)

    objectName: (archived ? "archived:" : "row:") + conversationId
    implicitHeight: line.implicitHeight + 2
    implicitWidth: line.implicitWidth + 4

    Rectangle {
        objectName: "rowBackground"
        width: parent.width
        height: parent.height - 2
        radius: 6
        color: row.active ? Latte.accent
             : row.hovered ? Qt.rgba(Latte.accent.r, Latte.accent.g, Latte.accent.b, 0.6)
             : "transparent"
    }

    HoverHandler {
        id: rowHover
        onHoveredChanged: rowHover.hovered ? row.owner.rowEntered(row.conversationId)
                                           : row.owner.rowLeft(row.conversationId)
    }

    // 4 of trailing padding on every row, hovered or not.
    RowLayout {
        id: line
        width: parent.width - 4
        spacing: 4

        Item {
            Layout.fillWidth: true
            implicitHeight: openButton.implicitHeight
            implicitWidth: openButton.implicitWidth

            T.AbstractButton {
                id: openButton
                objectName: "openButton"
                anchors.fill: parent
                enabled: !row.archived
                padding: 6
                implicitHeight: content.implicitHeight + topPadding + bottomPadding
                onClicked: DesktopAppState.openConversation(row.conversationId)

                contentItem: ColumnLayout {
                    id: content
                    spacing: 2
                    RowLayout {
                        spacing: 4
                        Icon {
                            objectName: "pinGlyph"
                            visible: row.pinned
                            name: "pin.fill"
                            size: 9
                            color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.7)
                        }
                        LTextLine {
                            objectName: "rowTitle"
                            Layout.fillWidth: true
                            text: row.title
                            font: LatteFont.xs
                        }
                    }
                    RowLayout {
                        spacing: 4
                        // The agent's name gives up its width first.
                        LText {
                            objectName: "rowAgent"
                            Layout.minimumWidth: 0
                            Layout.preferredWidth: Math.ceil(implicitWidth)
                            Layout.maximumWidth: Math.ceil(implicitWidth)
                            text: row.agentName
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        LText {
                            Layout.minimumWidth: implicitWidth
                            text: "·"
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                        }
                        LText {
                            objectName: "rowCount"
                            Layout.minimumWidth: implicitWidth
                            text: I18n.tr.t(LKey.SideMsgCount, {n: row.messageCount})
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                        }
                        LText {
                            Layout.minimumWidth: implicitWidth
                            text: "·"
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                        }
                        LText {
                            objectName: "rowTime"
                            Layout.minimumWidth: implicitWidth
                            text: I18n.tr.clockTime(row.updatedAtMs)
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                        }
                        Item { Layout.fillWidth: true; Layout.preferredWidth: 0 }
                    }
                }
            }
            HoverHandler { id: openHover }
            T.ToolTip.visible: openHover.hovered
            T.ToolTip.text: row.title
            T.ToolTip.delay: 500
        }

        // The actions' room in the line while they show; they stand over it.
        // The room still belongs to the title: a press the actions do not
        // take (made before they were on the screen) opens the row there.
        T.AbstractButton {
            objectName: "rowActionsSlot"
            visible: row.hovered
            enabled: !row.archived
            Layout.fillHeight: true
            implicitWidth: actions.implicitWidth
            implicitHeight: actions.implicitHeight
            onClicked: DesktopAppState.openConversation(row.conversationId)
        }
    }

    // The actions stand at the trailing edge from the first frame they show
    // (anchored, not placed by the line's next layout pass), and take no
    // press made before that frame reached the screen: a click that comes
    // with the pointer (a tap, a jump), or that was made before they showed
    // and is handled after, reaches the title beneath them.
    Row {
        id: actions
        objectName: "rowActions"
        visible: row.hovered
        enabled: drawnGate.drawn
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: line.verticalCenter
        spacing: 2

        SidebarRowAction {
            objectName: row.archived ? "restoreAction" : "pinAction"
            iconName: row.archived ? "arrow.uturn.backward" : row.pinned ? "pin.slash" : "pin"
            tooltip: row.archived ? I18n.tr.t(LKey.SideRestore)
                   : row.pinned ? I18n.tr.t(LKey.SideUnpin) : I18n.tr.t(LKey.SidePin)
            // A restored row moves to the top and leaves the pointer.
            onClicked: {
                if (row.archived) {
                    row.owner.rowLeft(row.conversationId)
                    DesktopAppState.restoreConversation(row.conversationId)
                } else {
                    DesktopAppState.togglePin(row.conversationId, !row.pinned)
                }
            }
        }
        SidebarRowAction {
            objectName: row.archived ? "deleteAction" : "archiveAction"
            iconName: row.archived ? "trash" : "archivebox"
            danger: row.archived
            tooltip: row.archived ? I18n.tr.t(LKey.SideDeleteForever) : I18n.tr.t(LKey.SideArchive)
            // The row leaves the pointer: its hover and actions go at once,
            // not when the pointer next moves.
            onClicked: {
                row.owner.rowLeft(row.conversationId)
                row.archived ? DesktopAppState.deleteConversation(row.conversationId)
                             : DesktopAppState.archiveConversation(row.conversationId)
            }
        }
    }
    DrawnGate {
        id: drawnGate
        visible: actions.visible
    }
}
