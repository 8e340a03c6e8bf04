import QtQuick
import Quorvane.Desktop

// The one rich-text view of the desktop: it shows the HTML the Markdown
// library wrote, in which every character of the answer is escaped and the
// only anchors are http, https and mailto links. Read-only and selectable;
// a clicked link goes to the link opener, which refuses anything else.
TextEdit {
    id: view

    property string html: ""
    // Extra space between lines: body text's, unless a block sets its own.
    property real lineSpacing: LatteFont.baseLineSpacing

    readOnly: true
    selectByMouse: true
    activeFocusOnPress: true
    textFormat: TextEdit.RichText
    wrapMode: TextEdit.Wrap
    color: Latte.foreground
    selectionColor: Latte.accent
    selectedTextColor: Latte.foreground
    font: LatteFont.base

    onLinkActivated: (link) => LinkOpener.open(link)

    // The text comes in through its spacing, and the document has its width
    // before it: the text is laid out once.
    TextLineSpacing {
        spacing: view.lineSpacing
        html: view.html
        textWidth: view.width - view.leftPadding - view.rightPadding
        document: view.textDocument
        // The text cursor over the view, the pointing hand over a link.
        linkCursor: true
    }
}
