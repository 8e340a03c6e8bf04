import QtQuick.Layouts
import Quorvane.Desktop

// An outline button as wide as its column, its label in the middle, that
// opens a web page in the user's browser.
LatteButton {
    id: button
    property string url: ""

    Layout.fillWidth: true
    centerLabel: true
    variant: LatteButton.Outline
    iconName: "arrow.up.forward.app"
    font: LatteFont.xs
    onClicked: LinkOpener.open(button.url)
}
