import QtQuick
import QtQuick.Controls
import QtTest
import Quorvane.Desktop

// Escape while a sheet's preset menu is open closes the menu only: the
// sheet and what was typed stay, and a second Escape closes the sheet. The
// four agents' provider sheets and the model-provider sheet.
Item {
    id: root
    width: 1080
    height: 720

    Component { id: openCodePanel; OpenCodeProviderPanel { width: 1000 } }
    Component { id: claudePanel; ClaudeProviderPanel { width: 1000 } }
    Component { id: codexPanel; CodexProviderPanel { width: 1000 } }
    Component { id: piPanel; PiProviderPanel { width: 1000 } }
    Component { id: modelsPage; ModelProvidersPage { width: 448 } }

    TestCase {
        name: "PresetMenuEscape"
        when: windowShown

        function visibleChild(parent, name) {
            const item = findChild(parent, name)
            return item !== null && item.visible ? item : null
        }

        // Opens the sheet and returns what the steps below need: the sheet's
        // content, a reader of its open state and a reader of the draft's name.
        function openAgentSheet(component) {
            const panel = createTemporaryObject(component, root)
            tryCompare(panel.controller, "loaded", true, 10000)
            panel.controller.openNew()
            const loader = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => loader && loader.item && loader.item.visible, 10000)
            const form = loader.item.form
            tryVerify(() => form.presets.count > 0, 10000)
            return {
                content: loader.item,
                isOpen: () => panel.controller.sheetOpen,
                name: () => form.name
            }
        }

        function openModelSheet() {
            const page = createTemporaryObject(modelsPage, root)
            tryCompare(page.controller, "loaded", true, 10000)
            page.controller.startAdd()
            const sheet = findChild(page, "providerSheet")
            tryVerify(() => sheet && sheet.opened, 10000)
            return {
                content: sheet.contentItem,
                isOpen: () => page.controller.editing && sheet.visible,
                name: () => findChild(sheet.contentItem, "nameField").text
            }
        }

        function test_escapeClosesTheMenuFirst_data() {
            return [
                { tag: "opencode", component: openCodePanel },
                { tag: "claude-code", component: claudePanel },
                { tag: "codex", component: codexPanel },
                { tag: "pi", component: piPanel },
                { tag: "model-provider", component: null }
            ]
        }

        function test_escapeClosesTheMenuFirst(data) {
            const o = data.component === null ? openModelSheet() : openAgentSheet(data.component)
            const name = findChild(o.content, "nameField")
            mouseClick(name)
            for (const c of "Draft")
                keyClick(c)
            compare(o.name(), "Draft")

            const button = findChild(o.content, "presetButton")
            verify(button !== null && button.visible)
            mouseClick(button)
            const menu = findChild(button, "presetMenu")
            tryVerify(() => menu.opened, 10000)

            keyClick(Qt.Key_Escape)
            // Once the menu or the sheet has closed, the key has done all it does.
            tryVerify(() => !menu.visible || !o.isOpen(), 10000)
            verify(o.isOpen(), "one Escape closed the sheet too")
            compare(menu.visible, false)
            compare(o.name(), "Draft")
            compare(findChild(o.content, "nameField").text, "Draft")

            keyClick(Qt.Key_Escape)
            tryVerify(() => !o.isOpen(), 10000)
        }
    }
}
