import QtQuick
import QtTest
import Quorvane.Desktop
import Quorvane.Test

// The setup wizard's wiring: buttons reach the controller and the store,
// visibility follows the store's flags, links go through the link opener.
Item {
    id: root
    width: 1080
    height: 720

    Component {
        id: wizardComponent
        SetupWizard {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "SetupWizard"
        when: windowShown

        property var wizard: null

        SignalSpy {
            id: openChanges
            target: DesktopAppState
            signalName: "setupWizardOpenChanged"
        }

        // Asks the window for a frame and waits until it is drawn: what the
        // views show now is on the screen.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, TestWait.limit), "the window drew a frame")
        }

        function init() {
            DesktopAppState.settingsOpen = false
            DesktopAppState.setupWizardOpen = true
            wizardTest.setEnvironment("ready")
            wizard = createTemporaryObject(wizardComponent, root)
            verify(wizard.visible)
            compare(wizard.controller.step, "welcome")
        }

        function step(name) {
            const item = findChild(wizard, "step" + name)
            verify(item !== null, name)
            return item
        }

        // Clicks at the item's centre once it and every item above it are
        // laid out: positioners place new rows at their next polish.
        function press(item) {
            verify(item !== null)
            verify(item.visible && item.enabled)
            for (let p = item; p; p = p.parent)
                waitForItemPolished(p)
            mouseClick(item)
        }

        function clickFooter(stepName, button) {
            press(findChild(step(stepName), button))
        }

        function scanDone() {
            tryCompare(wizard.controller, "checking", false, TestWait.limit)
        }

        function test_getStartedScansThenContinues() {
            press(findChild(step("Welcome"), "wizardGetStarted"))
            compare(wizard.controller.step, "check")
            scanDone()
            compare(findChild(step("Check"), "checkRows").count, 6)
            clickFooter("Check", "wizardPrimary")
            compare(wizard.controller.step, "agents")
            verify(findChild(step("Agents"), "wizardBack").visible)
        }

        function test_copyAndDocumentation() {
            press(findChild(step("Welcome"), "wizardGetStarted"))
            scanDone()
            clickFooter("Check", "wizardPrimary")
            const cards = findChild(step("Agents"), "agentCards")
            compare(cards.count, 4)
            const claude = cards.itemAt(1)
            press(findChild(claude, "copyCommand"))
            compare(wizard.controller.copiedAgentId, "claude-code")
            compare(wizardTest.clipboardText(), "curl -fsSL https://claude.ai/install.sh | bash")
            press(findChild(claude, "openDocs"))
            tryVerify(() => wizardTest.lastOpenedUrl.startsWith("https://"), TestWait.limit)
        }

        function test_skipStoresFlagAndHides() {
            press(findChild(step("Welcome"), "welcomeSkip"))
            compare(DesktopAppState.setupWizardOpen, false)
            verify(!wizard.visible)
            tryVerify(() => wizardTest.setupSkipped(), TestWait.limit)
        }

        function test_configureOpensSettingsOnModels() {
            press(findChild(step("Welcome"), "wizardGetStarted"))
            scanDone()
            clickFooter("Check", "wizardPrimary")
            clickFooter("Agents", "wizardPrimary")
            compare(wizard.controller.step, "models")
            const rows = findChild(step("Models"), "modelRows")
            compare(rows.count, 2)
            press(findChild(rows.itemAt(1), "configure_codex"))
            tryVerify(() => wizardTest.modelTab() === "codex", TestWait.limit)
            tryVerify(() => DesktopAppState.settingsOpen, TestWait.limit)
            compare(DesktopAppState.settingsSection, SettingsSection.Models)
            verify(!wizard.visible)
            DesktopAppState.settingsOpen = false
            verify(wizard.visible)
            compare(wizard.controller.step, "models")
            scanDone()
        }

        // The pixels of `item`, as the window shows it, that differ from
        // its top-left corner, which lies outside the spinner's ring.
        function drawnPixels(item) {
            const image = grabImage(root)
            const at = item.mapToItem(root, 0, 0)
            const px = (x, y) => image.pixel(Math.round(at.x) + x, Math.round(at.y) + y)
            const corner = px(0, 0)
            let drawn = 0
            for (let x = 0; x < Math.floor(item.width); ++x) {
                for (let y = 0; y < Math.floor(item.height); ++y) {
                    const c = px(x, y)
                    if (Math.abs(c.r - corner.r) + Math.abs(c.g - corner.g) + Math.abs(c.b - corner.b) > 0.3) ++drawn
                }
            }
            return drawn
        }

        // While the first scan runs the check step shows its spinner, and
        // it draws.
        function test_scanSpinnerDraws() {
            wizardTest.holdScans(true)
            press(findChild(step("Welcome"), "wizardGetStarted"))
            const scanning = findChild(step("Check"), "wizardSpinner")
            tryVerify(() => scanning.visible && scanning.width === 22, TestWait.limit)
            waitForFrame(scanning)
            verify(drawnPixels(scanning) >= 22, "the scan's spinner draws: " + drawnPixels(scanning))
            wizardTest.holdScans(false)
            scanDone()
            verify(!scanning.visible)
        }

        function test_pairingCompletesTheWizard() {
            wizardTest.giveModel("opencode")
            press(findChild(step("Welcome"), "wizardGetStarted"))
            scanDone()
            clickFooter("Check", "wizardPrimary")
            clickFooter("Agents", "wizardPrimary")
            scanDone()
            clickFooter("Models", "wizardPrimary")
            compare(wizard.controller.step, "done")
            const done = step("Done")
            tryVerify(() => findChild(done, "pairQr").text !== "", TestWait.limit)
            compare(findChild(done, "pairQr").text, "quorvane://pair?host=192.168.1.20&port=8787&code=428913")
            verify(findChild(done, "pairingBlock").visible)
            wizardTest.pair()
            tryVerify(() => findChild(done, "successBlock").visible, TestWait.limit)
            verify(!findChild(done, "pairingBlock").visible)
            wizardTest.advance(1400)
            compare(DesktopAppState.setupWizardOpen, false)
            compare(DesktopAppState.setupCompleted, true)
            tryVerify(() => wizardTest.setupCompleted(), TestWait.limit)
        }

        // Skip pressed while the completion after a pairing waits: the
        // wizard opened again is not closed by it, and setup stays uncompleted.
        function test_skipDuringTheWaitCancelsTheCompletion() {
            wizardTest.clearSetupFlags()
            wizardTest.setEnvironment("noAgents")
            press(findChild(step("Welcome"), "wizardGetStarted"))
            scanDone()
            clickFooter("Check", "wizardPrimary")
            clickFooter("Agents", "wizardPrimary")
            compare(wizard.controller.step, "done")
            wizardTest.pair()
            tryVerify(() => wizard.controller.pairSucceeded, TestWait.limit)
            wizardTest.advance(700)
            clickFooter("Done", "wizardSkip")
            compare(DesktopAppState.setupWizardOpen, false)
            tryVerify(() => wizardTest.setupSkipped(), TestWait.limit)
            DesktopAppState.runSetupAgain()
            verify(wizard.visible)
            compare(wizard.controller.step, "welcome")
            openChanges.clear()
            wizardTest.advance(1400)
            compare(openChanges.count, 0)
            compare(DesktopAppState.setupWizardOpen, true)
            verify(wizard.visible)
            compare(wizard.controller.step, "welcome")
            verify(!wizardTest.setupCompleted())
        }
    }
}
