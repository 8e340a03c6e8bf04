import QtQuick
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Quorvane.Desktop

// An agent's answer as stacked block views: headings, paragraphs, lists,
// quotes, code, tables and dividers. The blocks and their escaped HTML come
// from MarkdownDocument; the gaps between blocks are each block's own, held
// inside the block (padding, or a frame taller than what it shows). The
// blocks and list rows are stacked by Columns, never by a layout: a layout
// whose Repeater drops rows as the answer streams in can polish a deleted row.
// A text block takes its height in whole pixels, as a layout would give it,
// so the blocks below it stay on the pixel grid.
Column {
    id: view

    property string text: ""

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
                    width: view.width
                    height: Math.ceil(implicitHeight)
                    topPadding: level === 1 ? 24 : level === 2 ? 20 : 16
                    bottomPadding: level <= 2 ? 8 : 6
                    selectByMouse: false
                    lineSpacing: 0
                    font: LatteFont.derived(LatteFont.base, {pixelSize: level === 1 ? 18 : level === 2 ? 16 : 13,
                                                             weight: Font.DemiBold,
                                                             capitalization: level >= 5 ? Font.AllUppercase
                                                                                        : Font.MixedCase})
                    color: level === 6 ? Latte.mutedForeground : Latte.foreground
                }
            }
            DelegateChoice {
                roleValue: "paragraph"
                MarkdownText {
                    required html
                    width: view.width
                    height: Math.ceil(implicitHeight)
                    bottomPadding: 12
                }
            }
            DelegateChoice {
                roleValue: "bullet"
                Column {
                    id: bullets
                    required property var items
                    width: view.width
                    bottomPadding: 12
                    spacing: 8
                    Repeater {
                        model: bullets.items
                        RowLayout {
                            id: bulletRow
                            required property string modelData
                            width: bullets.width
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
                Column {
                    id: numbered
                    required property var items
                    width: view.width
                    bottomPadding: 12
                    spacing: 8
                    Repeater {
                        model: numbered.items
                        RowLayout {
                            id: orderedRow
                            required property string modelData
                            required property int index
                            width: numbered.width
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
                Item {
                    id: quote
                    required property string html
                    width: view.width
                    implicitHeight: 2 + quoteRow.height + 14
                    RowLayout {
                        id: quoteRow
                        y: 2
                        width: parent.width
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
            }
            DelegateChoice {
                roleValue: "code"
                Item {
                    id: codeBlock
                    required property string code
                    required property string language
                    width: view.width
                    implicitHeight: codeFrame.height + 12
                    Rectangle {
                        id: codeFrame
                        width: parent.width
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
            }
            DelegateChoice {
                roleValue: "table"
                Item {
                    id: tableBlock
                    required property var header
                    required property var rows
                    width: view.width
                    implicitHeight: table.height + 12
                    MarkdownTable {
                        id: table
                        width: parent.width
                        header: tableBlock.header
                        rows: tableBlock.rows
                    }
                }
            }
            DelegateChoice {
                roleValue: "divider"
                Item {
                    width: view.width
                    implicitHeight: 14 + divider.height + 14
                    LatteDivider {
                        id: divider
                        y: 14
                        width: parent.width
                    }
                }
            }
            DelegateChoice {
                Item { width: view.width }
            }
        }
    }
}
