import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The terminal dock under the chat: the effective agent's output lines on a
// warm terminal screen with faint scan lines and a pulsing cursor, following
// every new line; Clear empties the agent's lines, Collapse closes the dock.
// Without a terminal state for the agent it shows a placeholder instead.
Rectangle {
    id: dock
    objectName: "terminalDock"

    readonly property TerminalLinesModel lines: feed.lines
    readonly property alias outputView: output

    implicitHeight: 224
    color: Latte.card

    TerminalFeed {
        id: feed
        store: DesktopAppState
        onHasTerminalChanged: if (hasTerminal) Qt.callLater(dock.follow)
        onAppended: Qt.callLater(dock.follow)
    }

    // To the end: the last line, the cursor and the bottom anchor at the
    // bottom edge. Without lines the list has no item to position at, so
    // the end of its content (the empty panel and the cursor) is used.
    function follow() {
        if (output.count > 0) {
            output.positionViewAtEnd()
            return
        }
        const end = dock.emptyEnd()
        if (end !== null) output.contentY = end
    }

    // Without lines: where the view's top goes for the end of its content
    // (the empty panel and the cursor) to sit at the bottom edge; null
    // before the list has made its header and footer. When every row goes
    // at once the list can leave its footer where the rows ended, past its
    // content: without rows the footer follows the header.
    function emptyEnd() {
        const footer = output.footerItem
        const header = output.headerItem
        if (!footer || !header) return null
        const footerY = header.y + header.height
        if (footer.y !== footerY) footer.y = footerY
        return Math.max(header.y, footer.y + footer.height - output.height)
    }

    component DockButton: T.AbstractButton {
        id: button
        hoverEnabled: true
        leftPadding: 8
        rightPadding: 8
        implicitHeight: 24
        implicitWidth: label.implicitWidth + leftPadding + rightPadding
        contentItem: LText {
            id: label
            text: button.text
            font: LatteFont.xs
            color: Latte.foreground
            verticalAlignment: Text.AlignVCenter
        }
        background: HoverHighlight { cornerRadius: 6 }
    }

    // The prompt word. Its weight goes through the whole font: a weight set
    // on a use of the component would replace the font bound here, family
    // and all, with the application's proportional one.
    component Prompt: LText {
        property bool semibold: false
        text: "quorvane \u276F "
        font: LatteFont.derived(LatteFont.mono, {pixelSize: 12, weight: semibold ? Font.DemiBold : Font.Normal})
        color: Latte.primary
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 36
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 0
                LText {
                    objectName: "dockTitle"
                    Layout.fillWidth: true
                    text: I18n.tr.t(LKey.BarTerminalOf, {agent: DesktopAppState.composer.agentName})
                    font: LatteFont.derived(LatteFont.font10, {weight: Font.DemiBold, letterSpacing: 0.6, capitalization: Font.AllUppercase})
                    color: Latte.mutedForeground
                    maximumLineCount: 1
                    elide: Text.ElideRight
                }
                Row {
                    spacing: 6
                    DockButton {
                        objectName: "dockClear"
                        text: I18n.tr.t(LKey.CommonClear)
                        onClicked: DesktopAppState.clearTerminal()
                    }
                    DockButton {
                        objectName: "dockCollapse"
                        text: I18n.tr.t(LKey.CommonCollapse)
                        onClicked: DesktopAppState.dockOpen = false
                    }
                }
            }
            LatteDivider { anchors.bottom: parent.bottom; width: parent.width; opacity: 0.6 }
        }

        // The output area: lines, then the cursor; scan lines over it all.
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: feed.hasTerminal
            color: Latte.terminalBg

            ListView {
                id: output
                objectName: "terminalOutput"
                anchors.fill: parent
                // The screen's 8 px top and 12 px bottom padding are the
                // header and the footer's end, so the end of the list is
                // where positionViewAtEnd() goes.
                header: Item { width: 1; height: 8 }
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: feed.lines
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                // Coming into view: to the end, once the rows are laid out.
                onVisibleChanged: if (visible) Qt.callLater(dock.follow)
                Component.onCompleted: Qt.callLater(dock.follow)
                // Without lines the empty panel settles its height after the
                // dock came into view (opened again, or cleared): still to the end.
                onContentHeightChanged: if (count === 0) Qt.callLater(dock.follow)
                onCountChanged: if (count === 0) Qt.callLater(dock.follow)
                // The list moves its content on its own as it takes the
                // removed rows out, after the dock went to the end: back to
                // the end unless the user is the one moving it.
                onContentYChanged: {
                    if (count !== 0 || moving) return
                    const end = dock.emptyEnd()
                    if (end !== null && Math.abs(contentY - end) > 0.5) Qt.callLater(dock.follow)
                }

                delegate: Item {
                    id: lineItem
                    required property string body
                    required property bool prompt
                    required property color lineColor
                    width: ListView.view.width
                    implicitHeight: (prompt ? promptRow.implicitHeight : plain.implicitHeight) + 1

                    Row {
                        id: promptRow
                        visible: lineItem.prompt
                        x: 14
                        y: 0.5
                        Prompt { objectName: "promptWord"; semibold: true }
                        LSelectableText {
                            width: lineItem.width - 28 - x
                            text: lineItem.prompt ? lineItem.body : ""
                            font: LatteFont.derived(LatteFont.mono, {pixelSize: 12})
                            color: Latte.outputUserInput
                            wrapMode: TextEdit.Wrap
                        }
                    }
                    LSelectableText {
                        id: plain
                        visible: !lineItem.prompt
                        x: 14
                        y: 0.5
                        width: lineItem.width - 28
                        text: lineItem.prompt ? "" : lineItem.body
                        font: LatteFont.derived(LatteFont.mono, {pixelSize: 12})
                        color: lineItem.lineColor
                        wrapMode: TextEdit.Wrap
                    }
                }

                footer: Column {
                    x: 14
                    width: ListView.view ? ListView.view.width - 28 : 0
                    spacing: 0
                    // An agent with a terminal but no lines yet.
                    Column {
                        objectName: "terminalEmpty"
                        visible: feed.lines.count === 0
                        width: parent.width
                        height: visible ? Math.max(200, implicitHeight) : 0
                        spacing: 12
                        Prompt { opacity: 0.75 }
                        LText {
                            text: "Waiting for commands..."
                            font: LatteFont.derived(LatteFont.mono, {pixelSize: 12})
                            color: Latte.mutedForeground
                            opacity: 0.9
                        }
                        LText {
                            text: "Send a message from iPhone or Watch"
                            font: LatteFont.mono11
                            color: Latte.mutedForeground
                            opacity: 0.65
                        }
                        LText {
                            topPadding: 4
                            text: "\u2550".repeat(39)
                            font: LatteFont.monoXS
                            color: Latte.mutedForeground
                            opacity: 0.25
                        }
                    }
                    LText {
                        objectName: "terminalCursor"
                        text: "\u2588"
                        font: LatteFont.derived(LatteFont.mono, {pixelSize: 12})
                        color: Latte.primary
                        SequentialAnimation on opacity {
                            loops: Animation.Infinite
                            NumberAnimation { from: 0.8; to: 0.2; duration: 800; easing.type: Easing.InOutQuad }
                            NumberAnimation { from: 0.2; to: 0.8; duration: 800; easing.type: Easing.InOutQuad }
                        }
                    }
                    Item { width: 1; height: 1 + 12 }
                }
            }

            // Faint scan lines every 3 px; they take no input.
            Canvas {
                anchors.fill: parent
                opacity: 0.5
                renderStrategy: Canvas.Immediate
                onHeightChanged: requestPaint()
                onWidthChanged: requestPaint()
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.clearRect(0, 0, width, height)
                    ctx.fillStyle = Qt.rgba(Latte.outputNormal.r, Latte.outputNormal.g, Latte.outputNormal.b, 0.025)
                    for (let y = 0; y < height; y += 3)
                        ctx.fillRect(0, y, width, 1)
                }
            }
        }

        // No terminal state for the effective agent.
        Rectangle {
            objectName: "terminalPlaceholder"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: !feed.hasTerminal
            color: Latte.terminalBg
            Column {
                anchors.centerIn: parent
                spacing: 10
                Prompt { anchors.horizontalCenter: parent.horizontalCenter; opacity: 0.75 }
                LText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "No agents available"
                    font: LatteFont.derived(LatteFont.mono, {pixelSize: 13})
                    color: Latte.outputSystem
                }
                LText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Install opencode, claude, or codex to get started"
                    font: LatteFont.mono11
                    color: Latte.mutedForeground
                    opacity: 0.65
                }
            }
        }
    }

    LatteDivider { anchors.top: parent.top; width: parent.width }
}
