import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Quorvane.Desktop

// A compact composer picker: the trigger names the current choice (icon,
// label, chevron) and opens a popover listing `options`. A click on an item
// reports its value through `chosen` and closes the popover, also when the
// item is already selected.
T.AbstractButton {
    id: dropdown

    property string iconName: ""
    property string title: ""
    required property DropdownOptionsModel options
    property real maxTriggerWidth: 160
    property bool hasTint: false
    property color tint: Latte.mutedForeground
    readonly property bool open: popover.visible
    readonly property color faceColor: hasTint ? tint
        : (open || hovered) ? Latte.foreground : Latte.mutedForeground

    signal chosen(string value)

    // The icon, the chevron and the gaps between them and the label.
    readonly property real faceExtras: 14 + 6 + 6 + 9
    // What a label keeps in a tight row: its first letters and "…" (or all
    // of it when it is shorter).
    readonly property real minimumLabelWidth: faceLabel.visible ? Math.min(Math.ceil(faceLabel.implicitWidth), 26) : 0
    // Room for the chevron beside that: in a tighter trigger the chevron
    // gives way before the label does.
    readonly property bool chevronShown: availableWidth >= (faceLabel.visible ? faceExtras + minimumLabelWidth
                                                                              : 14 + 6 + 9)
    // Narrowest the trigger gets in a tight row: the icon and the label's
    // first letters, without the chevron.
    readonly property real minimumTriggerWidth: leftPadding + 14 + (faceLabel.visible ? 6 : 0) + minimumLabelWidth
                                                + rightPadding

    hoverEnabled: true
    leftPadding: 8
    rightPadding: 8
    implicitHeight: 28
    // Whole pixels: the row places its items on whole pixels, and a label
    // a fraction too narrow would be cut.
    implicitWidth: Math.min(maxTriggerWidth, Math.ceil((faceLabel.visible ? faceLabel.implicitWidth : -6)
                                                       + faceExtras + leftPadding + rightPadding))

    onClicked: popover.visible ? popover.close() : popover.open()

    contentItem: Item {
        Row {
            id: faceRow
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            width: Math.min(implicitWidth, parent.width)

            Item {
                width: 14
                height: 14
                anchors.verticalCenter: parent.verticalCenter
                Icon {
                    anchors.centerIn: parent
                    name: dropdown.iconName
                    size: 12
                    color: dropdown.faceColor
                }
            }
            LText {
                id: faceLabel
                objectName: "dropdownLabel"
                anchors.verticalCenter: parent.verticalCenter
                visible: text !== ""
                text: dropdown.options.currentLabel
                font: LatteFont.xs
                color: dropdown.faceColor
                maximumLineCount: 1
                elide: Text.ElideRight
                // Cut at the tail when the trigger is narrower than its label.
                width: Math.min(implicitWidth, Math.max(0, dropdown.availableWidth - 14 - 6
                                                           - (dropdown.chevronShown ? 6 + 9 : 0)))
            }
            Icon {
                objectName: "dropdownChevron"
                visible: dropdown.chevronShown
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron.down"
                size: 9
                color: dropdown.faceColor
                opacity: 0.6
                rotation: dropdown.open ? 180 : 0
            }
        }
    }

    background: Rectangle {
        radius: 8
        color: dropdown.open || dropdown.hovered ? Latte.accent : "transparent"
    }

    T.ToolTip.visible: hovered && title !== "" && !open
    T.ToolTip.text: title
    T.ToolTip.delay: 500

    // The widest label or description sets the popover's width.
    Column {
        id: measure
        visible: false
        Repeater {
            model: dropdown.options
            delegate: Column {
                required property string label
                required property string description
                LText { text: parent.label; font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium}) }
                LText { text: parent.description; font: LatteFont.font10 }
            }
        }
    }

    // The popover hangs from the trigger's bottom edge, centred on it, and
    // opens above the trigger instead when the window has no room below.
    Popup {
        id: popover
        objectName: "dropdownPopover"
        property bool below: true
        function place() {
            below = LatteMetrics.popoverBelow(dropdown.mapToItem(null, 0, 0).y, dropdown.height, height,
                                              dropdown.Window.height, 4)
        }
        x: (dropdown.width - width) / 2
        y: below ? dropdown.height + 4 : -height - 4
        padding: 0
        margins: 8
        onAboutToShow: place()
        onHeightChanged: if (visible) place()
        // 6 around the list, 10 + 10 inside an item, 8 + 11 for the check mark.
        width: Math.max(176, Math.min(320, measure.width + 12 + 20 + 19))
        // Takes the focus while open, so Escape reaches it and closes it.
        focus: true
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            radius: 10
            color: Latte.popover
            border.width: 1
            border.color: Latte.border
        }
        contentItem: ListView {
            id: list
            objectName: "dropdownList"
            implicitHeight: Math.min(360, contentHeight + topMargin + bottomMargin)
            clip: true
            spacing: 2
            topMargin: 6
            bottomMargin: 6
            leftMargin: 6
            rightMargin: 6
            boundsBehavior: Flickable.StopAtBounds
            model: dropdown.options
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded; visible: false }
            delegate: T.AbstractButton {
                id: item
                required property int index
                required property string value
                required property string label
                required property string description
                required property string tooltip
                readonly property bool selected: index === dropdown.options.currentIndex
                objectName: "option-" + value
                width: ListView.view.width - 12
                hoverEnabled: true
                leftPadding: 10
                rightPadding: 10
                topPadding: 6
                bottomPadding: 6
                implicitHeight: optionRow.implicitHeight + topPadding + bottomPadding
                implicitWidth: optionRow.implicitWidth + leftPadding + rightPadding
                onClicked: {
                    dropdown.chosen(value)
                    popover.close()
                }
                background: Rectangle {
                    radius: 8
                    // The hover highlight lies over the selection's fill.
                    color: item.hovered ? Latte.accent
                         : item.selected ? Qt.rgba(Latte.accent.r, Latte.accent.g, Latte.accent.b, 0.6) : "transparent"
                }
                contentItem: Item {
                    implicitWidth: optionRow.implicitWidth
                    implicitHeight: optionRow.implicitHeight
                    Row {
                        id: optionRow
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8
                        Column {
                            spacing: 2
                            anchors.verticalCenter: parent.verticalCenter
                            LText {
                                text: item.label
                                font: LatteFont.derived(LatteFont.xs, {weight: Font.Medium})
                                color: Latte.popoverForeground
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, popover.width - 12 - 20 - 19)
                            }
                            LText {
                                visible: item.description !== ""
                                text: item.description
                                font: LatteFont.font10
                                color: Latte.mutedForeground
                                maximumLineCount: 1
                                elide: Text.ElideRight
                                width: Math.min(implicitWidth, popover.width - 12 - 20 - 19)
                            }
                        }
                    }
                    Icon {
                        objectName: "checkmark"
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        visible: item.selected
                        name: "checkmark"
                        size: 11
                        color: Latte.primary
                    }
                }
                T.ToolTip.visible: hovered
                T.ToolTip.text: tooltip
                T.ToolTip.delay: 500
            }
        }
    }
}
