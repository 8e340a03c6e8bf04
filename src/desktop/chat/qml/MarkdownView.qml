import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Quorvane.Desktop

// An agent's answer as stacked block views: headings, paragraphs, lists,
// quotes, code, tables and dividers. The blocks and their escaped HTML come
// from MarkdownDocument; the gaps between blocks are each block's own.
ColumnLayout {
    id: view

    property string text: ""

    spacing: 0

    MarkdownDocument {
        id: document
        source: view.text
    }

    Repeater {
        model: document.blocks
        delegate: DelegateChooser {
            role: "kind"

            DelegateChoice {
                roleValue: "heading"
                MarkdownText {
                    required property int level
                    required html
                    Layout.fillWidth: true
                    Layout.topMargin: level === 1 ? 24 : level === 2 ? 20 : 16
                    Layout.bottomMargin: level <= 2 ? 8 : 6
                    selectByMouse: false
                    lineSpacing: 0
                    font.family: LatteFont.base.family
                    font.pixelSize: level === 1 ? 18 : level === 2 ? 16 : 13
                    font.weight: Font.DemiBold
                    font.capitalization: level >= 5 ? Font.AllUppercase : Font.MixedCase
                    color: level === 6 ? Latte.mutedForeground : Latte.foreground
                }
            }
            DelegateChoice {
                roleValue: "paragraph"
                MarkdownText {
                    required html
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                }
            }
            DelegateChoice {
                roleValue: "bullet"
                ColumnLayout {
                    id: bullets
                    required property var items
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    spacing: 8
                    Repeater {
                        model: bullets.items
                        RowLayout {
                            id: bulletRow
                            required property string modelData
                            Layout.fillWidth: true
                            spacing: 8
                            Rectangle {
                                Layout.alignment: Qt.AlignTop
                                Layout.topMargin: 7
                                implicitWidth: 5
                                implicitHeight: 5
                                radius: 2.5
                                color: Latte.foreground
                            }
                            MarkdownText {
                                Layout.fillWidth: true
                                html: bulletRow.modelData
                            }
                        }
                    }
                }
            }
            DelegateChoice {
                roleValue: "ordered"
                ColumnLayout {
                    id: numbered
                    required property var items
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    spacing: 8
                    Repeater {
                        model: numbered.items
                        RowLayout {
                            id: orderedRow
                            required property string modelData
                            required property int index
                            Layout.fillWidth: true
                            spacing: 8
                            LText {
                                Layout.alignment: Qt.AlignTop
                                Layout.minimumWidth: 18
                                horizontalAlignment: Text.AlignRight
                                text: (orderedRow.index + 1) + "."
                                font: LatteFont.base
                            }
                            MarkdownText {
                                Layout.fillWidth: true
                                html: orderedRow.modelData
                            }
                        }
                    }
                }
            }
            DelegateChoice {
                roleValue: "quote"
                RowLayout {
                    id: quote
                    required property string html
                    Layout.fillWidth: true
                    Layout.topMargin: 2
                    Layout.bottomMargin: 14
                    spacing: 12
                    Rectangle {
                        Layout.fillHeight: true
                        implicitWidth: 2
                        color: Latte.border
                    }
                    MarkdownText {
                        Layout.fillWidth: true
                        html: quote.html
                        selectByMouse: false
                        color: Latte.mutedForeground
                    }
                }
            }
            DelegateChoice {
                roleValue: "code"
                Rectangle {
                    id: codeBlock
                    required property string code
                    required property string language
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                    implicitHeight: codeColumn.implicitHeight
                    radius: 8
                    color: Latte.code
                    border.width: 1
                    border.color: Latte.codeBorder
                    ColumnLayout {
                        id: codeColumn
                        width: parent.width
                        spacing: 0
                        LText {
                            objectName: "codeLanguage"
                            visible: codeBlock.language !== ""
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 8
                            text: codeBlock.language
                            font: LatteFont.font9
                            color: Latte.mutedForeground
                        }
                        LSelectableText {
                            Layout.fillWidth: true
                            Layout.leftMargin: 12
                            Layout.rightMargin: 12
                            Layout.topMargin: 10
                            Layout.bottomMargin: 10
                            text: codeBlock.code
                            wrapMode: TextEdit.Wrap
                            font: LatteFont.mono
                            color: Latte.codeForeground
                        }
                    }
                }
            }
            DelegateChoice {
                roleValue: "table"
                MarkdownTable {
                    required header
                    required rows
                    Layout.fillWidth: true
                    Layout.bottomMargin: 12
                }
            }
            DelegateChoice {
                roleValue: "divider"
                LatteDivider {
                    Layout.fillWidth: true
                    Layout.topMargin: 14
                    Layout.bottomMargin: 14
                }
            }
            DelegateChoice {
                Item {}
            }
        }
    }
}
