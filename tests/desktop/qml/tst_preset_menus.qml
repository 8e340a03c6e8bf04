import QtQuick
import QtQuick.Controls
import QtTest
import Quorvane.Desktop
import Quorvane.Test

// The preset menus of the four agents' provider sheets and of the
// model-provider sheet: what their rows show, and Escape while a menu is
// open closes the menu only (the sheet and what was typed stay; a second
// Escape closes the sheet).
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
        name: "PresetMenus"
        when: windowShown

        function visibleChild(parent, name) {
            const item = findChild(parent, name)
            return item !== null && item.visible ? item : null
        }

        // Opens the sheet and returns what the steps below need: the sheet's
        // content, a reader of its open state and a reader of the draft's name.
        function openAgentSheet(component) {
            const panel = createTemporaryObject(component, root)
            tryCompare(panel.controller, "loaded", true, TestWait.limit)
            panel.controller.openNew()
            const loader = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => loader && loader.item && loader.item.visible, TestWait.limit)
            const form = loader.item.form
            tryVerify(() => form.presets.count > 0, TestWait.limit)
            return {
                content: loader.item,
                isOpen: () => panel.controller.sheetOpen,
                name: () => form.name
            }
        }

        function openModelSheet() {
            const page = createTemporaryObject(modelsPage, root)
            tryCompare(page.controller, "loaded", true, TestWait.limit)
            page.controller.startAdd()
            const sheet = findChild(page, "providerSheet")
            tryVerify(() => sheet && sheet.opened, TestWait.limit)
            return {
                content: sheet.contentItem,
                isOpen: () => page.controller.editing && sheet.visible,
                name: () => findChild(sheet.contentItem, "nameField").text
            }
        }

        // The menu's rows in the order of their column.
        function menuRows(menu) {
            const rows = []
            const walk = item => {
                for (let i = 0; i < item.children.length; ++i) {
                    const child = item.children[i]
                    if (child.isHeader !== undefined && child.visible)
                        rows.push(child)
                    else
                        walk(child)
                }
            }
            walk(menu.contentItem)
            return rows
        }

        function test_menuRowsShowTheirTexts_data() {
            // The test catalog: "bolt" (official, no display name), "acme"
            // (China official, "Acme Cloud"), "custom" (custom).
            const agentRows = ["Pick a provider (auto-fills)", "#Official", "Bolt", "#China official", "Acme Cloud",
                               "#Custom", "自定义 / 中转站"]
            return [
                { tag: "opencode", component: openCodePanel, rows: agentRows },
                { tag: "claude-code", component: claudePanel, rows: agentRows },
                { tag: "codex", component: codexPanel, rows: agentRows },
                { tag: "pi", component: piPanel, rows: agentRows },
                { tag: "model-provider", component: null, rows: ["Custom", "#Official", "Bolt", "#China official", "Acme"] }
            ]
        }

        // Category titles are disabled 24-high rows; choices are 28 high and
        // show their labels.
        function test_menuRowsShowTheirTexts(data) {
            const o = data.component === null ? openModelSheet() : openAgentSheet(data.component)
            const button = findChild(o.content, "presetButton")
            mouseClick(button)
            const menu = findChild(button, "presetMenu")
            tryVerify(() => menu.opened, TestWait.limit)
            const rows = menuRows(menu)
            // One column holds them, in this order from the top.
            tryVerify(() => rows.every((r, i) => i === 0 || (r.parent === rows[0].parent && r.y >= rows[i - 1].y + rows[i - 1].height)), TestWait.limit)
            compare(rows.map(r => (r.enabled ? "" : "#") + r.contentItem.text), data.rows)
            for (const r of rows)
                compare(r.height, r.enabled ? 28 : 24, r.contentItem.text)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !menu.visible, TestWait.limit)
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
            tryVerify(() => menu.opened, TestWait.limit)

            keyClick(Qt.Key_Escape)
            // Once the menu or the sheet has closed, the key has done all it does.
            tryVerify(() => !menu.visible || !o.isOpen(), TestWait.limit)
            verify(o.isOpen(), "one Escape closed the sheet too")
            compare(menu.visible, false)
            compare(o.name(), "Draft")
            compare(findChild(o.content, "nameField").text, "Draft")

            keyClick(Qt.Key_Escape)
            tryVerify(() => !o.isOpen(), TestWait.limit)
        }
    }
}
