import QtQuick
import Quorvane.Desktop

// A small coloured capsule with one line of text, cut in its middle when a
// layout gives the capsule less than the text's width.
Rectangle {
    id: badge

    enum Variant { Success, Warning, Muted }

    property int variant: LatteBadge.Muted
    property alias text: label.text

    readonly property color tone: variant === LatteBadge.Success ? Latte.success
                                : variant === LatteBadge.Warning ? Latte.warning
                                : Latte.mutedForeground

    implicitWidth: label.implicitWidth + 14
    implicitHeight: label.implicitHeight + 3
    radius: height / 2
    color: variant === LatteBadge.Muted ? Latte.muted
         : Qt.rgba(tone.r, tone.g, tone.b, 0.12)

    LText {
        id: label
        anchors.centerIn: parent
        width: Math.min(implicitWidth, Math.max(badge.width - 14, 0))
        elide: Text.ElideMiddle
        font: LatteFont.font9
        color: badge.tone
        maximumLineCount: 1
        wrapMode: Text.NoWrap
    }
}
