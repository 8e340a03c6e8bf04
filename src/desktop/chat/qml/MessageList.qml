import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Quorvane.Desktop

// The conversation's messages in the centred column, one row per message by
// its role, then the approvals waiting in it and the thinking row. The view
// follows the end: it first shows at the bottom, and every later change of
// the messages or of the thinking row scrolls to the bottom with a 0.15 s
// ease-out; an unchanged poll changes nothing, so it keeps the position.
ListView {
    id: list
    objectName: "messageList"

    property bool isStreaming: false
    property bool showThinking: false
    property string agentName: ""
    property var approvals: null
    // Set while a change waits for its rows to be laid out.
    property bool followEnd: true
    // False until the first change after the list came on screen: until
    // then the list goes to its end without animation.
    property bool animateScrolls: false
    // How many animated scrolls to the end have started.
    property int animatedScrolls: 0

    property bool completed: false

    function scrollToEnd() {
        followEnd = true
        if (completed) animateScrolls = true
        Qt.callLater(list.followToEnd)
    }
    function followToEnd() {
        if (!followEnd) return
        if (!animateScrolls) {
            list.positionViewAtEnd()
            return
        }
        const end = Math.max(list.originY, list.originY + list.contentHeight - list.height)
        if (scrollAnimation.running && scrollAnimation.to === end) return
        scrollAnimation.stop()
        if (Math.abs(list.contentY - end) < 0.5) return
        scrollAnimation.from = list.contentY
        scrollAnimation.to = end
        ++animatedScrolls
        scrollAnimation.start()
    }

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    cacheBuffer: 2000
    reuseItems: false

    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: 150
        // Ease-out: the standard cubic curve (0, 0, 0.58, 1).
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
        // Estimated row heights may have moved the end meanwhile.
        onFinished: if (list.followEnd) list.positionViewAtEnd()
    }

    onMovementStarted: {
        followEnd = false
        scrollAnimation.stop()
    }
    onContentHeightChanged: if (followEnd) Qt.callLater(list.followToEnd)
    onHeightChanged: if (followEnd) Qt.callLater(list.positionViewAtEnd)
    onShowThinkingChanged: scrollToEnd()
    Component.onCompleted: {
        completed = true
        followEnd = true
        Qt.callLater(list.positionViewAtEnd)
    }

    Connections {
        target: list.model
        function onRowsInserted() { list.scrollToEnd() }
        function onDataChanged() { list.scrollToEnd() }
        function onModelReset() { list.scrollToEnd() }
        function onRowsRemoved() { list.scrollToEnd() }
    }

    header: Item { width: list.width; height: 16 }

    // A Column, not a layout: approvals leave the Repeater when decided, and
    // a layout can polish a row that is already gone.
    footer: Column {
        id: footerColumn
        width: list.width
        // The 16 below the content, after the end marker.
        bottomPadding: 16

        Repeater {
            model: list.approvals
            ConversationColumn {
                id: approvalRow
                required property string approvalId
                required property string text
                required property var reasonLabels
                width: footerColumn.width
                PendingApprovalCard {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 16
                    approvalId: approvalRow.approvalId
                    text: approvalRow.text
                    reasons: approvalRow.reasonLabels
                }
            }
        }
        ConversationColumn {
            objectName: "thinkingRow"
            visible: list.showThinking
            width: footerColumn.width
            RowLayout {
                Layout.bottomMargin: 16
                spacing: 8
                ThinkingDot {}
                LText {
                    text: I18n.tr.t(LKey.ChatThinking, {agent: list.agentName})
                    font: LatteFont.xs
                    color: Latte.mutedForeground
                }
            }
        }
        // The end marker, one pixel high, that the list follows.
        Item { objectName: "bottom"; width: footerColumn.width; implicitHeight: 1 }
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
