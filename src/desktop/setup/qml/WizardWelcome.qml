import QtQuick
import QtQuick.Layouts
import Quorvane.Desktop

// The welcome step: greeting, Get Started and Skip for Now, in the middle.
Item {
    id: step
    required property SetupWizardController controller

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width
        spacing: 14

        LText {
            Layout.alignment: Text.AlignHCenter
            text: "☕"
            font.pixelSize: 40
        }
        LText {
            objectName: "welcomeTitle"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: I18n.tr.t(LKey.SwWelcomeTitle)
            font: LatteFont.xl
            wrapMode: Text.Wrap
        }
        LText {
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: I18n.tr.t(LKey.SwWelcomeSubtitle)
            font: LatteFont.sm
            color: Latte.mutedForeground
            wrapMode: Text.Wrap
        }
        ColumnLayout {
            Layout.alignment: Text.AlignHCenter
            Layout.topMargin: 10
            Layout.preferredWidth: Math.min(320, step.width)
            Layout.maximumWidth: 320
            spacing: 8
            LatteButton {
                objectName: "wizardGetStarted"
                Layout.fillWidth: true
                Layout.preferredWidth: 320
                centerLabel: true
                variant: LatteButton.Primary
                topPadding: 9
                bottomPadding: 9
                font: LatteFont.sm
                text: I18n.tr.t(LKey.SwGetStarted)
                onClicked: step.controller.getStarted()
            }
            LatteButton {
                objectName: "welcomeSkip"
                Layout.alignment: Text.AlignHCenter
                variant: LatteButton.Ghost
                font: LatteFont.xs
                text: I18n.tr.t(LKey.SwSkipForNow)
                onClicked: step.controller.skip()
            }
        }
    }
}
