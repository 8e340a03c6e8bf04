import QtQuick
import QtQuick.Controls
import QtTest
import Quorvane.Desktop
import Quorvane.Test

// The provider forms' fields as the user meets them: typed keys, derived
// keys, the secret field, Return and the preset menu.
Item {
    id: root
    width: 1080
    height: 720

    Component { id: openCodePanel; OpenCodeProviderPanel { width: 1000 } }
    Component { id: codexPanel; CodexProviderPanel { width: 1000 } }
    Component { id: modelsPage; ModelProvidersPage { width: 448 } }

    TestCase {
        name: "ProviderForms"
        when: windowShown

        // Asks the window for a frame and waits until it is drawn: what the
        // views show now is on the screen.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, TestWait.limit), "the window drew a frame")
        }

        function openSheet(component) {
            const panel = createTemporaryObject(component, root)
            tryCompare(panel.controller, "loaded", true, TestWait.limit)
            panel.controller.openNew()
            const scaffold = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => scaffold && scaffold.item, TestWait.limit)
            return { panel: panel, sheet: scaffold.item }
        }

        function typeInto(field, text) {
            mouseClick(field)
            for (let i = 0; i < text.length; ++i) keyClick(text[i])
        }

        function test_keyDerivationStopsAtTheFirstKeystroke() {
            const o = openSheet(openCodePanel)
            const name = findChild(o.sheet, "nameField")
            const key = findChild(o.sheet, "keyField")
            typeInto(name, "My Gw")
            compare(key.text, "my-gw")
            compare(o.sheet.form.keyDirty, false)
            mouseClick(key)
            key.cursorPosition = key.text.length
            keyClick("x")
            compare(o.sheet.form.keyDirty, true)
            compare(key.text, "my-gwx")
            typeInto(name, "Z")
            compare(o.sheet.form.name, "My GwZ")
            compare(key.text, "my-gwx")
            o.panel.controller.closeSheet()
        }

        function test_secretFieldHidesTheKey() {
            const o = openSheet(codexPanel)
            const secret = findChild(o.sheet, "apiKeyField")
            compare(secret.echoMode, TextInput.Password)
            verify(secret.inputMethodHints & SecretHints.Sensitive)
            verify(secret.inputMethodHints & SecretHints.NoPrediction)
            typeInto(secret, "sk-1")
            compare(o.sheet.form.apiKey, "sk-1")
            verify(secret.displayText !== "sk-1")
            o.panel.controller.closeSheet()
        }

        function test_newCodexProviderStartsOnResponses() {
            const o = openSheet(codexPanel)
            const picker = findChild(o.sheet, "wireApiPicker")
            compare(picker.displayText, "Responses")
            tryCompare(picker, "currentIndex", 1, TestWait.limit)
            o.panel.controller.closeSheet()
        }

        function test_returnNeverSavesAndEscapeCloses() {
            const o = openSheet(codexPanel)
            typeInto(findChild(o.sheet, "keyField"), "ok")
            typeInto(findChild(o.sheet, "baseUrlField"), "https://x")
            keyClick("\r")
            compare(o.sheet.form.error, "")
            verify(o.panel.controller.sheetOpen)
            keyClick("\u001b")
            tryCompare(o.panel.controller, "sheetOpen", false, TestWait.limit)
            // The sheet opens again, with a fresh form.
            o.panel.controller.openNew()
            const loader = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => loader.item && loader.item.visible, TestWait.limit)
            compare(findChild(loader.item, "keyField").text, "")
            o.panel.controller.closeSheet()
        }

        // Escape closes a freshly opened sheet before any field has the
        // focus: the agent's provider sheet and the model-provider sheet.
        function test_escapeClosesTheSheetWithoutAFocusedField() {
            const o = openSheet(codexPanel)
            keyClick(Qt.Key_Escape)
            tryCompare(o.panel.controller, "sheetOpen", false, TestWait.limit)

            const page = createTemporaryObject(modelsPage, root)
            tryCompare(page.controller, "loaded", true, TestWait.limit)
            page.controller.startAdd()
            const sheet = findChild(page, "providerSheet")
            tryVerify(() => sheet && sheet.opened, TestWait.limit)
            keyClick(Qt.Key_Escape)
            tryCompare(page.controller, "editing", false, TestWait.limit)
            tryCompare(sheet, "visible", false, TestWait.limit)
        }

        function test_saveShowsTheFirstFailureInTheSheet() {
            const o = openSheet(codexPanel)
            typeInto(findChild(o.sheet, "keyField"), "openai")
            mouseClick(findChild(o.sheet, "saveButton"))
            compare(o.sheet.form.error, I18n.tr.t(LKey.CxErrKeyReserved))
            verify(findChild(o.sheet, "formError").visible)
            o.panel.controller.closeSheet()
        }

        function test_presetMenuFillsTheForm() {
            const o = openSheet(codexPanel)
            tryVerify(() => o.sheet.form.presets.count > 0, TestWait.limit)
            mouseClick(findChild(o.sheet, "presetButton"))
            tryVerify(() => findChild(Overlay.overlay, "preset-acme") !== null
                      && findChild(Overlay.overlay, "preset-acme").visible, TestWait.limit)
            const item = findChild(Overlay.overlay, "preset-acme")
            tryVerify(() => item.y > 0, TestWait.limit)  // laid out below the header rows
            waitForFrame(item)
            mouseClick(item)
            compare(findChild(o.sheet, "keyField").text, "acme-cloud")
            compare(findChild(o.sheet, "baseUrlField").text, "https://acme.example/v1")
            compare(findChild(o.sheet, "modelField").text, "acme-large")
            compare(findChild(o.sheet, "presetButton").text, "Acme Cloud")
            compare(o.sheet.form.keyDirty, false)
            o.panel.controller.closeSheet()
        }
    }
}
