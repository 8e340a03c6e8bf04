import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Templates as T
import Quorvane.Desktop

// The composer card: a growing plain-text editor over the store's draft,
// and under it the toolbar row with the send button, or the stop button
// while the agent works. Enter sends, Shift+Enter breaks the line; nothing
// happens while an input method is composing.
Item {
    id: composer
    objectName: "composer"

    readonly property bool focused: editor.activeFocus
    readonly property string storeDraft: DesktopAppState.composer.draftText
    readonly property bool canSend: !DesktopAppState.composer.isBusy && DesktopAppState.composer.draftText.trim() !== ""
    // True while the editor takes the store's draft (not a user edit).
    property bool applyingDraft: false

    function applyDraft() {
        if (!sync.takeDraft(editor.text, storeDraft)) return
        applyingDraft = true
        editor.text = storeDraft
        editor.cursorPosition = editor.length
        applyingDraft = false
    }

    function handleKey(event) {
        const action = sync.enterAction(event.key, event.modifiers, editor.inputMethodComposing)
        if (action === ComposerSync.NewLine) {
            event.accepted = true
            editor.remove(editor.selectionStart, editor.selectionEnd)
            editor.insert(editor.cursorPosition, "\n")
        } else if (action === ComposerSync.Submit) {
            event.accepted = true
            DesktopAppState.submitDraft()
        }
    }

    function focusEditor() { editor.forceActiveFocus() }

    implicitHeight: card.implicitHeight

    onStoreDraftChanged: applyDraft()
    Component.onCompleted: applyDraft()

    ComposerSync { id: sync }

    LatteShadow {
        anchors.fill: card
        spec: Latte.shadowPanel
        cornerRadius: 16
    }

    Rectangle {
        id: card
        objectName: "composerCard"
        width: parent.width
        implicitHeight: cardColumn.implicitHeight
        height: implicitHeight
        radius: 16
        color: Latte.inputField
        border.width: 1
        // The focused stroke is translucent over the card's fill, not over the
        // shadow beneath it.
        border.color: editor.activeFocus
                      ? Qt.tint(Latte.inputField, Qt.rgba(Latte.primary.r, Latte.primary.g, Latte.primary.b, 0.45))
                      : Latte.inputBorder

        ColumnLayout {
            id: cardColumn
            width: parent.width
            spacing: 0

            Item {
                objectName: "composerInput"
                Layout.fillWidth: true
                Layout.preferredHeight: sync.contentHeight + 20

                ScrollView {
                    id: scroller
                    anchors.fill: parent
                    anchors.topMargin: 14
                    anchors.bottomMargin: 6
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    ScrollBar.horizontal.policy: ScrollBar.AlwaysOff

                    LTextArea {
                        id: editor
                        objectName: "composerEditor"
                        font: LatteFont.derived(LatteFont.mono, {pixelSize: 14})
                        Keys.onPressed: (event) => composer.handleKey(event)
                        onTextChanged: {
                            if (composer.applyingDraft) return
                            sync.edited(text)
                            DesktopAppState.setDraftText(text)
                        }
                        onContentHeightChanged: sync.reportHeight(contentHeight, width)
                        onWidthChanged: sync.reportHeight(contentHeight, width)
                    }
                }

                // Where the first typed character appears; it wraps over
                // as many lines as it needs. It takes no clicks.
                LText {
                    objectName: "composerPlaceholder"
                    visible: editor.text === ""
                    x: 16
                    y: 14
                    width: parent.width - 16
                    wrapMode: Text.Wrap
                    text: I18n.tr.t(LKey.ChatPlaceholder, {agent: DesktopAppState.composer.agentName})
                    font: LatteFont.derived(LatteFont.mono, {pixelSize: 14})
                    color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
                }
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 8
                Layout.rightMargin: 8
                Layout.bottomMargin: 8
                spacing: 2

                // Agent, model and approval-mode pickers and the terminal
                // button (with a spacer of their own before the buttons).
                ComposerToolbar {
                    objectName: "composerToolbar"
                    Layout.fillWidth: true
                }

                T.AbstractButton {
                    id: sendButton
                    objectName: "sendButton"
                    visible: !DesktopAppState.composer.isBusy
                    enabled: composer.canSend
                    implicitWidth: 32
                    implicitHeight: 32
                    hoverEnabled: true
                    Accessible.name: I18n.tr.t(LKey.ChatSend)
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: I18n.tr.t(LKey.ChatSendTitle)
                    T.ToolTip.delay: 500
                    onClicked: DesktopAppState.submitDraft()
                    background: Rectangle {
                        radius: 16
                        color: sendButton.enabled ? Latte.primary : Latte.muted
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "arrow.up"
                            size: 14
                            color: sendButton.enabled ? Latte.primaryForeground
                                 : Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.6)
                        }
                    }
                }
                T.AbstractButton {
                    id: stopButton
                    objectName: "stopButton"
                    visible: DesktopAppState.composer.isBusy
                    implicitWidth: 32
                    implicitHeight: 32
                    hoverEnabled: true
                    Accessible.name: I18n.tr.t(LKey.BarStop)
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: I18n.tr.t(LKey.BarStop)
                    T.ToolTip.delay: 500
                    onClicked: DesktopAppState.stopGeneration()
                    background: Rectangle {
                        radius: 16
                        color: Latte.destructive
                    }
                    contentItem: Item {
                        Icon {
                            anchors.centerIn: parent
                            name: "stop.fill"
                            size: 12
                            color: Latte.primaryForeground
                        }
                    }
                }
            }
        }
    }
}
