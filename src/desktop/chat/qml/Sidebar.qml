import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The left column: brand row with the service state, New Chat, the folder
// filter, the conversations grouped by folder (collapsible), the archived
// ones, and the settings entry. Everything comes from the state store; the
// only state here is which row the pointer is over.
Item {
    id: sidebar

    /// The conversation row under the pointer ("" for none).
    property string hoveredConversation: ""

    /// The pointer entered the row of `id`.
    function rowEntered(id) { hoveredConversation = id }
    /// The pointer left the row of `id`: forget it only if it is still the
    /// hovered one (another row may have been entered first).
    function rowLeft(id) { if (hoveredConversation === id) hoveredConversation = "" }

    objectName: "sidebar"
    implicitWidth: LatteMetrics.sidebarWidth + 12

    LatteShadow {
        anchors.fill: card
        spec: Latte.shadowXs
        cornerRadius: 16
    }

    Rectangle {
        id: card
        objectName: "sidebarCard"
        x: 8
        y: 4
        width: LatteMetrics.sidebarWidth
        height: parent.height - 12
        radius: 16
        color: Latte.card
        border.width: 1
        // The translucent border as it looks over the card's own fill (drawn
        // as it is, it would be blended over the shadow beneath).
        border.color: Qt.tint(Latte.card, Qt.rgba(Latte.border.r, Latte.border.g, Latte.border.b, 0.5))
        clip: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 0

            // Brand row.
            RowLayout {
                Layout.fillWidth: true
                Layout.preferredHeight: 36
                Layout.leftMargin: 14
                Layout.rightMargin: 14
                spacing: 6
                LText { text: "☕"; font.pixelSize: 11 }
                LText {
                    text: "Quorvane"
                    font: LatteFont.derived(LatteFont.mono11, {weight: Font.DemiBold})
                    color: Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.9)
                }
                Item { Layout.fillWidth: true }
                Row {
                    objectName: "brandStateRow"
                    spacing: 4
                    // On the text's centre line, also where that falls
                    // between two pixels.
                    RuntimeDot {
                        y: (parent.height - height) / 2
                        runtimeState: DesktopAppState.status.runtimeState
                        size: 6
                    }
                    LText {
                        objectName: "brandState"
                        anchors.verticalCenter: parent.verticalCenter
                        text: Shell.brandStateText(DesktopAppState.status.runtimeState)
                        font: LatteFont.font9
                        color: Latte.mutedForeground
                    }
                }
            }

            // New Chat.
            T.AbstractButton {
                id: newChat
                objectName: "newChatButton"
                readonly property bool draftOpen: !DesktopAppState.activeConv.hasId
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.topMargin: 8
                padding: 6
                leftPadding: 8
                rightPadding: 8
                hoverEnabled: true
                implicitHeight: newChatRow.implicitHeight + topPadding + bottomPadding
                onClicked: DesktopAppState.newConversation()
                contentItem: RowLayout {
                    id: newChatRow
                    spacing: 8
                    readonly property color tint: newChat.draftOpen ? Latte.foreground : Latte.mutedForeground
                    Icon { name: "square.and.pencil"; size: 13; color: newChatRow.tint }
                    LText {
                        Layout.fillWidth: true
                        text: I18n.tr.t(LKey.SideNewChat)
                        font: LatteFont.xs
                        color: newChatRow.tint
                        elide: Text.ElideRight
                    }
                }
                background: Rectangle {
                    objectName: "newChatBackground"
                    radius: 6
                    color: newChat.draftOpen ? Latte.accent : "transparent"
                    HoverHighlight { anchors.fill: parent; cornerRadius: 6 }
                }
            }

            // The list: filter row and notice as the header, then the rows.
            ListView {
                id: list
                objectName: "sidebarList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                leftMargin: 8
                rightMargin: 8
                bottomMargin: 8
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: DesktopAppState.sidebar

                header: Column {
                    width: list.width - list.leftMargin - list.rightMargin
                    RowLayout {
                        width: parent.width
                        spacing: 0
                        LText {
                            objectName: "filterTitle"
                            Layout.fillWidth: true
                            Layout.leftMargin: 6
                            Layout.topMargin: 8
                            Layout.bottomMargin: 2
                            text: DesktopAppState.dirFilter === "__all__" ? I18n.tr.t(LKey.SideFilterAll)
                                : DesktopAppState.dirFilter === "__unbound__" ? I18n.tr.t(LKey.SideUnbound)
                                : DesktopAppState.pathLabel(DesktopAppState.dirFilter)
                            font: LatteFont.derived(LatteFont.font10, {weight: Font.DemiBold, letterSpacing: 0.6})
                            color: Latte.mutedForeground
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                        DirFilterMenu {
                            objectName: "dirFilterMenu"
                            Layout.rightMargin: 6
                            Layout.topMargin: 8
                            Layout.bottomMargin: 2
                        }
                    }
                    LText {
                        objectName: "sidebarNotice"
                        visible: DesktopAppState.sidebarNotice !== SidebarNotice.None
                        width: parent.width
                        leftPadding: 6
                        rightPadding: 6
                        topPadding: 4
                        text: DesktopAppState.sidebarNotice === SidebarNotice.NoConversations ? I18n.tr.t(LKey.SideEmpty)
                            : DesktopAppState.sidebarNotice === SidebarNotice.FilterEmpty ? I18n.tr.t(LKey.SideGroupEmpty) : ""
                        wrapMode: Text.Wrap
                        font: LatteFont.font10
                        color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.6)
                    }
                }

                delegate: Item {
                    id: entry
                    required property int kind
                    required property string groupKey
                    required property string label
                    required property string conversationId
                    required property bool pinned
                    required property bool collapsed
                    required property int itemCount
                    required property bool hasTitle
                    required property string agentName
                    required property double messageCount
                    required property double updatedAtMs
                    width: ListView.view.width - list.leftMargin - list.rightMargin
                    implicitHeight: loader.implicitHeight

                    Loader {
                        id: loader
                        width: parent.width
                        sourceComponent: entry.kind === 0 ? groupHeader : entry.kind === 2 ? archivedHeader : conversationRow
                    }
                    Component {
                        id: groupHeader
                        SidebarGroupHeader {
                            groupKey: entry.groupKey
                            label: entry.label
                            collapsed: entry.collapsed
                            itemCount: entry.itemCount
                        }
                    }
                    Component {
                        id: conversationRow
                        SidebarRow {
                            owner: sidebar
                            kind: entry.kind
                            conversationId: entry.conversationId
                            label: entry.label
                            hasTitle: entry.hasTitle
                            agentName: entry.agentName
                            messageCount: entry.messageCount
                            updatedAtMs: entry.updatedAtMs
                            pinned: entry.pinned
                        }
                    }
                    Component {
                        id: archivedHeader
                        Item {
                            objectName: "archivedHeader"
                            implicitHeight: archivedTitle.implicitHeight + 8
                            LatteDivider { y: 8; width: parent.width; opacity: 0.6 }
                            LText {
                                id: archivedTitle
                                y: 8
                                leftPadding: 6
                                rightPadding: 6
                                topPadding: 8
                                bottomPadding: 4
                                text: I18n.tr.t(LKey.SideArchived)
                                font: LatteFont.derived(LatteFont.font10, {weight: Font.DemiBold, letterSpacing: 0.6})
                                color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g,
                                               Latte.mutedForeground.b, 0.7)
                            }
                        }
                    }
                }
            }

            // Settings & Pairing.
            LatteDivider { Layout.fillWidth: true }
            T.AbstractButton {
                id: settings
                objectName: "settingsButton"
                Layout.fillWidth: true
                Layout.margins: 10
                leftPadding: 8
                rightPadding: 8
                topPadding: 6
                bottomPadding: 6
                hoverEnabled: true
                implicitHeight: settingsRow.implicitHeight + topPadding + bottomPadding
                onClicked: DesktopAppState.settingsOpen = true
                contentItem: RowLayout {
                    id: settingsRow
                    spacing: 8
                    LText { text: "⚙"; font.pixelSize: 13; color: Latte.mutedForeground }
                    LText {
                        Layout.fillWidth: true
                        text: I18n.tr.t(LKey.SideSettings)
                        font: LatteFont.xs
                        color: Latte.mutedForeground
                        elide: Text.ElideRight
                    }
                }
                background: HoverHighlight { cornerRadius: 6 }
                T.ToolTip.visible: hovered
                T.ToolTip.text: I18n.tr.t(LKey.SideSettingsTooltip)
                T.ToolTip.delay: 500
            }
        }
    }
}
