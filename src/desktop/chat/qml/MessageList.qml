import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Quorvane.Desktop

// The conversation's messages in the centred column, one row per message by
// its role, then the approvals waiting in it and the thinking row. The view
// follows the end: every change of the messages or of the thinking row
// scrolls to the bottom; an unchanged poll changes nothing, so it keeps the
// position.
ListView {
    id: list
    objectName: "messageList"

    property bool isStreaming: false
    property bool showThinking: false
    property string agentName: ""
    property var approvals: null
    // Set while a change waits for its rows to be laid out.
    property bool followEnd: true

    function scrollToEnd() {
        followEnd = true
        Qt.callLater(list.positionViewAtEnd)
    }

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 2000
    reuseItems: false

    onMovementStarted: followEnd = false
    onContentHeightChanged: if (followEnd) Qt.callLater(list.positionViewAtEnd)
    onHeightChanged: if (followEnd) Qt.callLater(list.positionViewAtEnd)
    onShowThinkingChanged: scrollToEnd()
    Component.onCompleted: scrollToEnd()

    Connections {
        target: list.model
        function onRowsInserted() { list.scrollToEnd() }
        function onDataChanged() { list.scrollToEnd() }
        function onModelReset() { list.scrollToEnd() }
        function onRowsRemoved() { list.scrollToEnd() }
    }

    header: Item { width: list.width; height: 16 }

    footer: ColumnLayout {
        width: list.width
        spacing: 0

        Repeater {
            model: list.approvals
            ConversationColumn {
                id: approvalRow
                required property string approvalId
                required property string text
                required property var reasonLabels
                Layout.fillWidth: true
                Layout.bottomMargin: 16
                PendingApprovalCard {
                    Layout.fillWidth: true
                    approvalId: approvalRow.approvalId
                    text: approvalRow.text
                    reasons: approvalRow.reasonLabels
                }
            }
        }
        ConversationColumn {
            objectName: "thinkingRow"
            visible: list.showThinking
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            RowLayout {
                spacing: 8
                ThinkingDot {}
                LText {
                    text: I18n.tr.t(LKey.ChatThinking, {agent: list.agentName})
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                }
            }
        }
        // The end of the list; with the 16 below the content.
        Item { objectName: "bottom"; Layout.fillWidth: true; implicitHeight: 16 }
    }

    delegate: DelegateChooser {
        role: "role"

        DelegateChoice {
            roleValue: "user"
            ConversationColumn {
                id: userRow
                required property string text
                required property real createdAtMs
                required property bool hasCreatedAt
                width: ListView.view.width
                UserBubble {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    text: userRow.text
                    createdAtMs: userRow.createdAtMs
                    hasCreatedAt: userRow.hasCreatedAt
                }
            }
        }
        DelegateChoice {
            roleValue: "error"
            ConversationColumn {
                id: errorDelegate
                required property string text
                width: ListView.view.width
                LSelectableText {
                    objectName: "errorRow"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    text: errorDelegate.text
                    wrapMode: TextEdit.Wrap
                    font: LatteFont.mono
                    color: Latte.warning
                }
            }
        }
        DelegateChoice {
            roleValue: "system"
            ConversationColumn {
                id: systemDelegate
                required property string text
                width: ListView.view.width
                LSelectableText {
                    objectName: "systemRow"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    text: systemDelegate.text
                    wrapMode: TextEdit.Wrap
                    horizontalAlignment: TextEdit.AlignHCenter
                    font: LatteFont.font10
                    color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
                }
            }
        }
        DelegateChoice {
            ConversationColumn {
                id: assistantDelegate
                required property string text
                width: ListView.view.width
                MarkdownView {
                    objectName: "assistantRow"
                    Layout.fillWidth: true
                    Layout.bottomMargin: 20
                    text: assistantDelegate.text
                }
            }
        }
    }
}
