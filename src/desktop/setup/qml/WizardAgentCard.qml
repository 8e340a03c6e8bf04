import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// One agent tool: its name and either its version and path or, when it is
// missing, the command to install it (with Copy) and its documentation.
Rectangle {
    id: cardItem
    // The card's roles.
    required property string agentId
    required property string name
    required property bool installed
    required property string version
    required property string path
    required property bool hasGuide
    required property string command
    required property string docsUrl
    required property SetupWizardController controller
    readonly property bool copied: cardItem.controller.copiedAgentId === cardItem.agentId

    Layout.fillWidth: true
    implicitHeight: content.implicitHeight + 20
    radius: 8
    color: Latte.card
    border.width: 1
    border.color: Latte.border

    ColumnLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        spacing: 6

        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            LText {
                text: cardItem.name
                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                maximumLineCount: 1
            }
            Item {
                Layout.fillWidth: true
                Layout.minimumWidth: 6
            }
            RowLayout {
                visible: cardItem.installed
                spacing: 4
                Icon {
                    name: "checkmark.circle.fill"
                    size: 11
                    color: Latte.success
                }
                LText {
                    visible: cardItem.version !== ""
                    text: cardItem.version
                    font: LatteFont.mono11
                    color: Latte.success
                }
            }
            LatteBadge {
                visible: !cardItem.installed
                variant: LatteBadge.Muted
                text: I18n.tr.t(LKey.SwAgentNotInstalled)
            }
        }
        LText {
            visible: cardItem.installed && cardItem.path !== ""
            Layout.fillWidth: true
            text: cardItem.path
            font: LatteFont.mono11
            color: Latte.mutedForeground
            elide: Text.ElideMiddle
            maximumLineCount: 1
            wrapMode: Text.NoWrap
        }
        // The install guide.
        Rectangle {
            objectName: "commandBox"
            visible: cardItem.hasGuide && cardItem.command !== ""
            Layout.fillWidth: true
            implicitHeight: 28
            radius: 6
            color: Latte.background
            border.width: 1
            border.color: Qt.rgba(Latte.border.r, Latte.border.g, Latte.border.b, 0.6)
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                spacing: 8
                LText {
                    objectName: "commandText"
                    Layout.fillWidth: true
                    text: cardItem.command
                    font: LatteFont.mono11
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }
                LatteButton {
                    objectName: "copyCommand"
                    variant: LatteButton.Outline
                    font: LatteFont.font10
                    iconName: cardItem.copied ? "checkmark" : "doc.on.doc"
                    iconSize: 10
                    text: cardItem.copied ? I18n.tr.t(LKey.SwCopied) : I18n.tr.t(LKey.SwCopyCommand)
                    onClicked: cardItem.controller.copyCommand(cardItem.agentId)
                }
            }
        }
        LatteButton {
            objectName: "openDocs"
            visible: cardItem.hasGuide
            variant: LatteButton.Ghost
            font: LatteFont.font10
            iconName: "safari"
            iconSize: 10
            text: I18n.tr.t(LKey.SwOpenDocs)
            onClicked: LinkOpener.open(cardItem.docsUrl)
        }
    }
}
