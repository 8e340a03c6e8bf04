import QtQuick
import QtQuick.Templates as T
import Quorvane.Desktop

// The desktop's button: variant primary, outline or ghost; size regular or
// icon. The label is the text (and an optional icon) in the caller's font.
T.Button {
    id: control

    enum Variant { Primary, Outline, Ghost }
    enum Size { Regular, Icon }

    property int variant: LatteButton.Outline
    property int size: LatteButton.Regular
    property string iconName: ""
    property real iconSize: 12
    property string tooltip: ""
    /// Whether the label stands in the middle of a button stretched wider
    /// than it; otherwise it stands at the leading edge.
    property bool centerLabel: false
    /// Whether the text is cut at its end when a layout gives the button
    /// less than its own width; otherwise it keeps its width and overflows.
    property bool elideLabel: false

    readonly property real cornerRadius: size === LatteButton.Icon ? 7 : 8
    readonly property color foregroundColor: variant === LatteButton.Primary
        ? Latte.primaryForeground : Latte.foreground

    leftPadding: size === LatteButton.Icon ? 6 : 12
    rightPadding: leftPadding
    topPadding: size === LatteButton.Icon ? 6 : 5
    bottomPadding: topPadding
    spacing: 5
    hoverEnabled: true
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    opacity: variant === LatteButton.Primary && down ? 0.9 : 1

    contentItem: Item {
        // From the parts' own widths: the text's width follows the button's.
        implicitWidth: (control.iconName !== "" ? labelIcon.width : 0) + label.spacing
                       + (control.text !== "" ? labelText.implicitWidth : 0)
        implicitHeight: label.implicitHeight
        Row {
            id: label
            objectName: "buttonLabel"
            // A stretched button keeps its label at the leading edge, or in
            // the middle when asked to.
            x: control.centerLabel ? Math.max(0, Math.round((parent.width - width) / 2)) : 0
            anchors.verticalCenter: parent.verticalCenter
            spacing: control.iconName !== "" && control.text !== "" ? control.spacing : 0
            Icon {
                id: labelIcon
                anchors.verticalCenter: parent.verticalCenter
                visible: control.iconName !== ""
                name: control.iconName
                size: control.iconSize
                color: control.foregroundColor
            }
            LText {
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                visible: control.text !== ""
                width: control.elideLabel
                       ? Math.min(implicitWidth, Math.max(0, control.availableWidth - label.spacing
                                                              - (control.iconName !== "" ? labelIcon.width : 0)))
                       : implicitWidth
                elide: control.elideLabel ? Text.ElideRight : Text.ElideNone
                text: control.text
                font: control.font
                color: control.foregroundColor
                maximumLineCount: 1
            }
        }
    }

    background: Rectangle {
        radius: control.cornerRadius
        color: control.variant === LatteButton.Primary ? Latte.primary
             : control.variant === LatteButton.Outline ? Latte.background
             : control.down ? Latte.accent : "transparent"
        border.width: control.variant === LatteButton.Outline ? 1 : 0
        border.color: Latte.border
    }

    T.ToolTip.visible: hovered && tooltip !== ""
    T.ToolTip.text: tooltip
    T.ToolTip.delay: 500
}
