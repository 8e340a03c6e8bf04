import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// The settings' general section: the language card and the setup card.
Column {
    id: section

    required property SettingsController controller

    spacing: 12

    SettingsCard {
        width: section.width
        title: I18n.tr.t(LKey.LangTitle)
        Column {
            width: parent.width
            spacing: 2
            Repeater {
                model: section.controller.languages
                delegate: T.AbstractButton {
                    id: row
                    required property string rowKey
                    required property string label
                    required property string detail
                    required property bool selected
                    objectName: "lang-" + rowKey
                    width: parent.width
                    implicitHeight: rowContent.implicitHeight + 12
                    hoverEnabled: true
                    onClicked: section.controller.chooseLanguage(rowKey)
                    T.ToolTip.visible: hovered
                    T.ToolTip.text: detail !== "" ? detail : label
                    T.ToolTip.delay: 500
                    background: Rectangle {
                        radius: 8
                        color: row.selected ? Latte.accent : "transparent"
                        HoverHighlight { anchors.fill: parent; cornerRadius: 8 }
                    }
                    contentItem: Item {}
                    Row {
                        id: rowContent
                        x: 10
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 20
                        spacing: 8
                        LText {
                            id: rowLabel
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.label
                            font: LatteFont.derived(LatteFont.xs, {weight: row.selected ? Font.Medium : Font.Normal})
                        }
                        // The gap pushes the detail and the check mark to the
                        // right; hidden items take neither room nor spacing.
                        Item {
                            width: Math.max(0, rowContent.width - rowLabel.implicitWidth
                                            - (rowDetail.visible ? rowDetail.implicitWidth + rowContent.spacing : 0)
                                            - (check.visible ? check.implicitWidth + rowContent.spacing : 0)
                                            - rowContent.spacing)
                            height: 1
                        }
                        LText {
                            id: rowDetail
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.detail !== ""
                            text: row.detail
                            font: LatteFont.font10
                            color: Qt.rgba(Latte.mutedForeground.r, Latte.mutedForeground.g, Latte.mutedForeground.b, 0.7)
                            maximumLineCount: 1
                        }
                        LText {
                            id: check
                            anchors.verticalCenter: parent.verticalCenter
                            visible: row.selected
                            text: "✓"
                            font: LatteFont.font10
                            color: Latte.primary
                        }
                    }
                }
            }
            // A choice that could not be saved: the language in force
            // stays, and says why.
            LText {
                objectName: "languageError"
                visible: section.controller.languageError !== ""
                width: parent.width
                topPadding: 4
                leftPadding: 10
                rightPadding: 10
                wrapMode: Text.Wrap
                text: section.controller.languageError
                font: LatteFont.xs
                color: Latte.destructive
            }
        }
    }

    SettingsCard {
        width: section.width
        title: I18n.tr.t(LKey.SwSetupCardTitle)
        Column {
            width: parent.width
            spacing: 8
            LText {
                width: parent.width
                text: I18n.tr.t(LKey.SwSetupCardHint)
                font: LatteFont.xs
                color: Latte.mutedForeground
                wrapMode: Text.Wrap
            }
            LatteButton {
                objectName: "runSetupAgain"
                text: I18n.tr.t(LKey.SwRunSetupAgain)
                iconName: "arrow.triangle.2.circlepath"
                variant: LatteButton.Outline
                font: LatteFont.xs
                onClicked: section.controller.runSetupAgain()
            }
        }
    }
}
