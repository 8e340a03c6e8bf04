import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The name line of a provider row that can be made the agent's choice (the
// Codex and pi pages): the mark, the title and key badge, a state badge on
// the chosen row, the make-it-the-choice text button on the others, the edit
// button and the two-click delete button.
//
// Armed for deletion, the row shows its confirm button whole and its texts
// take the room left: where the line cannot hold every item whole, the text
// button steps aside until the confirmation moves on. Whether it steps aside
// is read from `room`, the width the row's card gives its lines (the card's
// `lineWidth`), which is known before the card's column lays the line out:
// a button shown or hidden from the width the layouts are handing out
// meanwhile leaves the line laid out for the other case, so a row armed at
// one width and then resized would not look as one armed at the new width.
RowLayout {
    id: line
    property bool active: false
    property string title: ""
    property string providerId: ""
    property string stateText: ""
    property string actionText: ""
    property string actionName: ""
    property bool busy: false
    property bool confirming: false
    signal activate()
    signal edit()
    signal ask()
    signal confirm()

    property real room: width
    readonly property bool holdsAll: room >= mark.implicitWidth + texts.naturalWidth + 8
                                     + textButton.implicitWidth + editButton.implicitWidth
                                     + deleteButton.implicitWidth + 5 * spacing
    Layout.fillWidth: true
    spacing: 8
    RowMark { id: mark; active: line.active }
    RowTexts {
        id: texts
        ProviderRowTitle { text: line.title }
        RowBadge { objectName: "keyBadge"; text: line.providerId }
        LatteBadge { objectName: "stateBadge"; visible: line.active; variant: LatteBadge.Success; text: line.stateText }
    }
    Item { Layout.preferredWidth: 8 }
    LatteButton {
        id: textButton
        objectName: line.actionName
        visible: !line.active && (!line.confirming || line.holdsAll)
        variant: LatteButton.Ghost
        text: line.actionText
        font: LatteFont.xs
        enabled: !line.busy
        onClicked: line.activate()
    }
    RowIconButton {
        id: editButton
        objectName: "editButton"
        iconName: "pencil"
        tooltip: I18n.tr.t(LKey.MpEdit)
        enabled: !line.busy
        onClicked: line.edit()
    }
    RowDeleteButton {
        id: deleteButton
        confirming: line.confirming
        deleteTitle: I18n.tr.t(LKey.MpDelete)
        confirmTitle: I18n.tr.t(LKey.MpConfirmDelete)
        disabled: line.busy
        onAsk: line.ask()
        onConfirm: line.confirm()
    }
}
