import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The chat pane: the conversation's messages (or the standby greeting while
// there is nothing to show) above the composer column, which holds the
// working-folder bar and the composer card.
Item {
    id: chat
    objectName: "chatView"

    readonly property bool composerFocused: composer.focused
    // Untyped: Qt 6.4's type data does not carry the models' inherited count.
    readonly property var messageRows: DesktopAppState.messages
    readonly property var approvalRows: DesktopAppState.approvals
    readonly property bool hasContent: messageRows.count > 0 || DesktopAppState.composer.showThinking
                                        || approvalRows.count > 0

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Loader {
            objectName: "messageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: chat.hasContent
            visible: active
            sourceComponent: Component {
                MessageList {
                    model: DesktopAppState.messages
                    approvals: DesktopAppState.approvals
                    isStreaming: DesktopAppState.composer.isStreaming
                    showThinking: DesktopAppState.composer.showThinking
                    agentName: DesktopAppState.composer.agentName
                    conversationId: DesktopAppState.activeConv.id
                }
            }
        }

        LandingGreeting {
            visible: !chat.hasContent
            Layout.fillWidth: true
            Layout.fillHeight: true
            agentName: DesktopAppState.composer.agentName
        }

        // The working-folder bar directly above the composer card.
        ConversationColumn {
            Layout.fillWidth: true
            Layout.bottomMargin: 12

            WorkdirPicker {
                Layout.fillWidth: true
                Layout.bottomMargin: 8
            }
            Composer {
                id: composer
                Layout.fillWidth: true
            }
        }
    }
}
