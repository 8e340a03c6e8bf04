import QtQuick
import Qt.labs.qmlmodels
import Quorvane.Desktop

// An agent's answer as stacked block views: headings, paragraphs, lists,
// quotes, code, tables and dividers. The blocks and their escaped HTML come
// from MarkdownDocument; the gaps between blocks are each block's own, held
// inside the block (padding, or a frame taller than what it shows). An
// answer of one paragraph, the most common, is that paragraph's text view
// alone; any other answer stacks its blocks in the loaded column. The blocks
// and list rows are stacked by Columns and placed by hand, never by a
// layout: a layout whose Repeater drops rows as the answer streams in can
// polish a deleted row, and a layout asks each text for its unwrapped width,
// which lays the text out once more. A block takes its height in whole
// pixels, so the blocks below it stay on the pixel grid.
Column {
    id: view

    property string text: ""

    MarkdownDocument {
        id: document
        source: view.text
    }

    MarkdownText {
        visible: document.singleParagraph
        width: view.width
        height: Math.ceil(implicitHeight)
        bottomPadding: 12
        html: document.singleHtml
    }

    Loader {
        objectName: "markdownBlocks"
        active: !document.singleParagraph
        visible: active
        width: view.width
        sourceComponent: Column {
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
                            font: LatteFont.heading(level)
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
                                // A dot 5 wide, 7 down, then the item 8 after it.
                                Item {
                                    id: bulletRow
                                    required property string modelData
                                    width: bullets.width
                                    implicitHeight: Math.max(12, Math.ceil(bulletText.implicitHeight))
                                    Rectangle {
                                        y: 7
                                        width: 5
                                        height: 5
                                        radius: 2.5
                                        color: Latte.foreground
                                    }
                                    MarkdownText {
                                        id: bulletText
                                        x: 13
                                        width: bulletRow.width - 13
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
                                // The number right-aligned in at least 18, then
                                // the item 8 after it.
                                Item {
                                    id: orderedRow
                                    required property string modelData
                                    required property int index
                                    width: numbered.width
                                    implicitHeight: Math.max(Math.ceil(number.implicitHeight),
                                                             Math.ceil(orderedText.implicitHeight))
                                    LText {
                                        id: number
                                        width: Math.max(18, implicitWidth)
                                        horizontalAlignment: Text.AlignRight
                                        text: (orderedRow.index + 1) + "."
                                        font: LatteFont.base
                                    }
                                    MarkdownText {
                                        id: orderedText
                                        x: number.width + 8
                                        width: orderedRow.width - x
                                        html: orderedRow.modelData
                                    }
                                }
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: "quote"
                        // A bar 2 wide as tall as the text, the text 12 after it.
                        Item {
                            id: quote
                            required property string html
                            width: view.width
                            implicitHeight: 2 + quoteText.height + 14
                            Rectangle {
                                y: 2
                                width: 2
                                height: quoteText.height
                                color: Latte.border
                            }
                            MarkdownText {
                                id: quoteText
                                x: 14
                                y: 2
                                width: quote.width - 14
                                height: Math.ceil(implicitHeight)
                                html: quote.html
                                selectByMouse: false
                                color: Latte.mutedForeground
                            }
                        }
                    }
                    DelegateChoice {
                        roleValue: "code"
                        Item {
                            id: codeBlock
                            required property string code
                            required property string language
                            readonly property bool hasLanguage: language !== ""
                            width: view.width
                            implicitHeight: codeFrame.height + 12
                            Rectangle {
                                id: codeFrame
                                width: parent.width
                                height: codeBody.y + codeBody.height + 10
                                radius: 8
                                color: Latte.code
                                border.width: 1
                                border.color: Latte.codeBorder
                                LText {
                                    id: codeLanguage
                                    objectName: "codeLanguage"
                                    visible: codeBlock.hasLanguage
                                    x: 12
                                    y: 8
                                    height: Math.ceil(implicitHeight)
                                    text: codeBlock.language
                                    font: LatteFont.font9
                                    color: Latte.mutedForeground
                                }
                                LSelectableText {
                                    id: codeBody
                                    x: 12
                                    y: (codeBlock.hasLanguage ? codeLanguage.y + codeLanguage.height : 0) + 10
                                    width: codeFrame.width - 24
                                    height: Math.ceil(implicitHeight)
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
    }
}
