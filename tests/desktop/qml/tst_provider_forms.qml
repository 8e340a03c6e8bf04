import QtQuick
import QtQuick.Controls
import QtTest
import Quorvane.Desktop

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

        function openSheet(component) {
            const panel = createTemporaryObject(component, root)
            tryCompare(panel.controller, "loaded", true, 10000)
            panel.controller.openNew()
            const scaffold = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => scaffold && scaffold.item, 10000)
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
            tryCompare(picker, "currentIndex", 1)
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
            tryCompare(o.panel.controller, "sheetOpen", false)
            // The sheet opens again, with a fresh form.
            o.panel.controller.openNew()
            const loader = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => loader.item && loader.item.visible)
            compare(findChild(loader.item, "keyField").text, "")
            o.panel.controller.closeSheet()
        }

        // Escape closes a freshly opened sheet before any field has the
        // focus: the agent's provider sheet and the model-provider sheet.
        function test_escapeClosesTheSheetWithoutAFocusedField() {
            const o = openSheet(codexPanel)
            keyClick(Qt.Key_Escape)
            tryCompare(o.panel.controller, "sheetOpen", false)

            const page = createTemporaryObject(modelsPage, root)
            tryCompare(page.controller, "loaded", true, 10000)
            page.controller.startAdd()
            const sheet = findChild(page, "providerSheet")
            tryVerify(() => sheet && sheet.opened, 10000)
            keyClick(Qt.Key_Escape)
            tryCompare(page.controller, "editing", false)
            tryCompare(sheet, "visible", false)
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
            tryVerify(() => o.sheet.form.presets.count > 0, 10000)
            mouseClick(findChild(o.sheet, "presetButton"))
            tryVerify(() => findChild(Overlay.overlay, "preset-acme") !== null
                      && findChild(Overlay.overlay, "preset-acme").visible)
            const item = findChild(Overlay.overlay, "preset-acme")
            tryVerify(() => item.y > 0)  // laid out below the header rows
            waitForRendering(item)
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
