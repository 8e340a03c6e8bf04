import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The row at the bottom of a step: Back, then Skip, the secondary and the
// primary button on the right, as the controller says for the step shown.
RowLayout {
    id: footer
    required property SetupWizardController controller

    Layout.fillWidth: true
    Layout.topMargin: 14
    spacing: 8

    LatteButton {
        objectName: "wizardBack"
        visible: footer.controller.showBack
        variant: LatteButton.Ghost
        font: LatteFont.xs
        text: I18n.tr.t(LKey.SwBack)
        onClicked: footer.controller.back()
    }
    Item {
        Layout.fillWidth: true
    }
    LatteButton {
        objectName: "wizardSkip"
        visible: footer.controller.showSkip
        variant: LatteButton.Ghost
        font: LatteFont.xs
        text: I18n.tr.t(LKey.SwSkipForNow)
        onClicked: footer.controller.skip()
    }
    LatteButton {
        objectName: "wizardSecondary"
        visible: footer.controller.secondaryText !== ""
        enabled: footer.controller.secondaryEnabled
        opacity: enabled ? 1 : 0.5
        variant: LatteButton.Outline
        font: LatteFont.xs
        text: footer.controller.secondaryText
        onClicked: footer.controller.secondary()
    }
    LatteButton {
        objectName: "wizardPrimary"
        visible: footer.controller.primaryText !== ""
        enabled: footer.controller.primaryEnabled
        opacity: enabled ? 1 : 0.5
        variant: LatteButton.Primary
        font: LatteFont.xs
        text: footer.controller.primaryText
        onClicked: footer.controller.primary()
    }
}
