import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Quorvane.Desktop

// The conversation's messages in the centred column, one row per message by
// its role, then the approvals waiting in it, the thinking row and the end
// marker. Every row is built (a plain stack, not a lazy list), so the end is
// known exactly whatever the rows' heights. The view follows the end: when a
// conversation is first shown it stands at its end at once; every later
// change of the messages, of the approvals or of the thinking row scrolls to
// the end with a 0.15 s ease-out, whether or not the user had scrolled away.
// While it follows, rows that settle their heights later keep it at the end;
// a wheel or drag of the user's lets it stay where the user put it until
// the next change.
Flickable {
    id: list
    objectName: "messageList"

    property alias model: rows.model
    property bool isStreaming: false
    property bool showThinking: false
    property string agentName: ""
    property var approvals: null
    // The conversation shown: a new one is shown at its end without animation.
    property string conversationId: ""
    readonly property int count: rows.count
    // Whether the view keeps to the end: set by every change, cleared when
    // the user scrolls.
    property bool followEnd: true
    // How many animated scrolls to the end have started.
    property int animatedScrolls: 0

    // The conversation last shown with its messages; another one is a first
    // showing. The thinking row and the approval cards are not its messages:
    // a list that exists for them alone (an agent busy in a new chat) still
    // shows the conversation's messages, when they come, at their end at once.
    property string shownConversation: ""
    // A first showing lasts until the event loop turns: the changes that come
    // with it (the chat's flags, the approvals read with the messages) are
    // part of it and scroll no row into view.
    property bool firstShowing: false
    property bool completed: false
    // Where the running scroll started; its progress goes from 0 to 1.
    property real scrollFrom: 0
    property real scrollProgress: 1
    readonly property real endY: Math.max(0, contentHeight - height)
    // The conversation column's box, shared by every row.
    readonly property real rowWidth: LatteMetrics.conversationWidth(width)
    readonly property real rowX: Math.max(0, (width - rowWidth) / 2)
    readonly property color systemColor: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g,
                                                  Latte.mutedForeground.b, 0.7)

    // A change of what the list shows: back to the end, at once when the
    // conversation is shown for the first time, else with the eased scroll.
    function changed() {
        followEnd = true
        if (!completed || conversationId !== shownConversation) {
            if (rows.count > 0) {
                shownConversation = conversationId
                if (!firstShowing) {
                    firstShowing = true
                    Qt.callLater(endFirstShowing)
                }
            }
            jumpToEnd()
            return
        }
        if (firstShowing) {
            jumpToEnd()
            return
        }
        scrollAnimation.stop()
        scrollFrom = contentY
        scrollProgress = 0
        ++animatedScrolls
        scrollAnimation.start()
    }
    function endFirstShowing() { firstShowing = false }
    function jumpToEnd() {
        scrollAnimation.stop()
        scrollProgress = 1
        contentY = endY
    }

    clip: true
    contentWidth: width
    contentHeight: stack.height
    boundsBehavior: Flickable.StopAtBounds

    // The eased scroll aims at the end as it is at each step, so rows that
    // settle their heights meanwhile do not leave it short.
    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "scrollProgress"
        from: 0
        to: 1
        duration: 150
        // Ease-out: the standard cubic curve (0, 0, 0.58, 1).
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }
    onScrollProgressChanged: {
        if (scrollProgress < 1) contentY = scrollFrom + (endY - scrollFrom) * scrollProgress
        else if (followEnd) contentY = endY
    }
    onEndYChanged: if (followEnd && scrollProgress >= 1) contentY = endY

    onMovementStarted: {
        followEnd = false
        scrollAnimation.stop()
        scrollProgress = 1
    }
    // Back at the end by the user's hand: following again.
    onMovementEnded: if (Math.abs(contentY - endY) < 0.5) followEnd = true
    onShowThinkingChanged: changed()
    // Rows of another conversation are a first showing.
    onConversationIdChanged: shownConversation = ""
    Component.onCompleted: {
        followEnd = true
        jumpToEnd()
        if (rows.count > 0) {
            shownConversation = conversationId
            firstShowing = true
            Qt.callLater(endFirstShowing)
        }
        completed = true
    }

    Connections {
        target: list.model
        function onRowsInserted() { list.changed() }
        function onDataChanged() { list.changed() }
        function onModelReset() { list.changed() }
        function onRowsRemoved() { list.changed() }
        function onRowsMoved() { list.changed() }
    }
    Connections {
        target: list.approvals
        function onRowsInserted() { list.changed() }
        function onDataChanged() { list.changed() }
        function onModelReset() { list.changed() }
        function onRowsRemoved() { list.changed() }
    }

    // Columns, not layouts: rows and approvals leave their Repeaters when
    // they go, and a layout can polish a row that is already gone.
    Column {
        id: stack
        width: list.width
        topPadding: 16
        // The 16 below the content, after the end marker.
        bottomPadding: 16

        // Each row is placed by hand in the conversation column's box rather
        // than by a layout: a layout asks every text for its unwrapped width,
        // which lays the text out once more. A user's or an answer's view is
        // the row itself, its gap below inside it, which spares each row an
        // item and its bindings. Heights are whole pixels, as a layout gives.
        Repeater {
            id: rows
            delegate: DelegateChooser {
                    role: "role"

                    DelegateChoice {
                        roleValue: "user"
                        // The bubble is the row, 16 below it in the row.
                        UserBubble {
                            required text
                            required createdAtMs
                            required hasCreatedAt
                            x: list.rowX
                            width: list.rowWidth
                            bottomGap: 16
                        }
                    }
                    DelegateChoice {
                        roleValue: "error"
                        Item {
                            id: errorDelegate
                            required property string text
                            width: list.width
                            implicitHeight: Math.ceil(errorText.implicitHeight) + 12
                            LSelectableText {
                                id: errorText
                                objectName: "errorRow"
                                x: list.rowX
                                width: list.rowWidth
                                text: errorDelegate.text
                                wrapMode: TextEdit.Wrap
                                font: LatteFont.mono
                                color: Latte.warning
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: "system"
                        Item {
                            id: systemDelegate
                            required property string text
                            width: list.width
                            implicitHeight: Math.ceil(systemText.implicitHeight) + 12
                            LSelectableText {
                                id: systemText
                                objectName: "systemRow"
                                x: list.rowX
                                width: list.rowWidth
                                text: systemDelegate.text
                                wrapMode: TextEdit.Wrap
                                horizontalAlignment: TextEdit.AlignHCenter
                                font: LatteFont.font10
                                color: list.systemColor
                            }
                        }
                    }
                    DelegateChoice {
                        // The answer is the row, 20 below it in the row.
                        MarkdownView {
                            objectName: "assistantRow"
                            required text
                            x: list.rowX
                            width: list.rowWidth
                            bottomPadding: 20
                        }
                    }
                }
        }
        Repeater {
            model: list.approvals
            ConversationColumn {
                id: approvalRow
                required property string approvalId
                required property string text
                required property var reasonLabels
                width: stack.width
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
            width: stack.width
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
        Item { objectName: "bottom"; width: stack.width; implicitHeight: 1 }
    }
}
