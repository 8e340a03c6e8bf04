import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Quorvane.Desktop

// The environment-check step: one status row each for the operating
// system, Node.js, npm, NVM, the local service and the coding agents.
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
            id: checkList
            width: parent.width
            Repeater {
                objectName: "checkRows"
                model: step.controller.checkRows
                WizardStatusRow {
                    width: checkList.width
                    required title
                    required badge
                    required variant
                    required detail
                    required why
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
