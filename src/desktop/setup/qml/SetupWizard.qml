import QtQuick
import Quorvane.Desktop

// The first-run setup wizard over the whole window: one of six steps in a
// centred column at most 560 wide. It shows itself while the store's
// setupWizardOpen is true and the settings overlay is closed, and stays
// loaded underneath the overlay so its step and scan survive; each new
// opening starts again on the welcome step (the controller resets).
Rectangle {
    id: wizard
    objectName: "setupWizard"

    readonly property SetupWizardController controller: wizardController

    visible: DesktopAppState.setupWizardOpen && !DesktopAppState.settingsOpen
    color: Latte.background

    SetupWizardController {
        id: wizardController
        store: DesktopAppState
        environment: EnvironmentBackend
        backend: DesktopBackend
        calls: BackgroundCalls
        scheduler: Scheduler
        i18n: I18n
    }

    // Nothing under the wizard takes the pointer, the wheel or the hover
    // (the hidden sidebar would show its tooltips over the wizard).
    MouseArea {
        anchors.fill: parent
        hoverEnabled: true
        onWheel: (wheel) => wheel.accepted = true
    }

    Item {
        id: column
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.topMargin: 28
        anchors.bottomMargin: 28
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.max(0, Math.min(560, wizard.width - 64))

        WizardWelcome {
            objectName: "stepWelcome"
            anchors.fill: parent
            visible: wizardController.step === "welcome"
            controller: wizardController
        }
        WizardCheck {
            objectName: "stepCheck"
            anchors.fill: parent
            visible: wizardController.step === "check"
            controller: wizardController
        }
        WizardNode {
            objectName: "stepNode"
            anchors.fill: parent
            visible: wizardController.step === "node"
            controller: wizardController
        }
        WizardAgents {
            objectName: "stepAgents"
            anchors.fill: parent
            visible: wizardController.step === "agents"
            controller: wizardController
        }
        WizardModels {
            objectName: "stepModels"
            anchors.fill: parent
            visible: wizardController.step === "models"
            controller: wizardController
        }
        WizardDone {
            objectName: "stepDone"
            anchors.fill: parent
            visible: wizardController.step === "done"
            controller: wizardController
        }
    }
}
