import QtQuick
import Quorvane.Desktop

// A small ghost icon button with a tooltip.
LatteButton {
    variant: LatteButton.Ghost
    size: LatteButton.Icon
    iconSize: 11
}
