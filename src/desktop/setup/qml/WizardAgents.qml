import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The agents step: a card per agent tool; a missing one shows its install
// command to copy and a link to its documentation.
ColumnLayout {
    id: step
    required property SetupWizardController controller
    spacing: 0

    WizardHeader {
        title: step.controller.title
        subtitle: step.controller.subtitle
    }
    LatteSpinner {
        objectName: "wizardSpinner"
        visible: !step.controller.hasEnv && step.controller.checking
        Layout.topMargin: 24
        Layout.preferredWidth: 22
        Layout.preferredHeight: 22
    }
    ScrollView {
        visible: step.controller.hasEnv
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.topMargin: 14
        contentWidth: availableWidth
        clip: true
        Column {
            id: cardList
            width: parent.width
            spacing: 8
            Repeater {
                objectName: "agentCards"
                model: step.controller.agentCards
                WizardAgentCard {
                    width: cardList.width
                    controller: step.controller
                }
            }
        }
    }
    Item {
        visible: !step.controller.hasEnv
        Layout.fillHeight: true
    }
    WizardFooter {
        controller: step.controller
    }
}
