import QtQuick
import QtQuick.Controls
import QtTest
import Quorvane.Desktop
import Quorvane.Test

// Every edit sheet at its real size in the window: the mouse wheel over the
// fields scrolls to their end, where the last field lies inside the visible
// body and takes a click.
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
        name: "SheetReach"
        when: windowShown

        // Asks the window for a frame and waits until it is drawn: what the
        // views show now is on the screen.
        function waitForFrame(item) {
            item.Window.window.update()
            verify(waitForRendering(item, TestWait.limit), "the window drew a frame")
        }

        function openAgentSheet(component) {
            const panel = createTemporaryObject(component, root)
            tryCompare(panel.controller, "loaded", true, TestWait.limit)
            panel.controller.openNew()
            const loader = findChild(Overlay.overlay, "sheetLoader")
            tryVerify(() => loader && loader.item && loader.item.visible, TestWait.limit)
            return { content: loader.item, form: loader.item.form, close: () => panel.controller.closeSheet() }
        }

        function openModelSheet() {
            const page = createTemporaryObject(modelsPage, root)
            tryCompare(page.controller, "loaded", true, TestWait.limit)
            page.controller.startAdd()
            const sheet = findChild(page, "providerSheet")
            tryVerify(() => sheet && sheet.opened, TestWait.limit)
            return { content: sheet.contentItem, form: null, close: () => page.controller.cancelEdit() }
        }

        // Turns the wheel over the body until it stops moving at its end.
        function wheelToTheEnd(scroll) {
            const flick = scroll.contentItem
            for (let i = 0; i < 60 && !flick.atYEnd; ++i) {
                mouseWheel(scroll, scroll.width / 2, scroll.height / 2, 0, -120)
                tryCompare(flick, "moving", false, TestWait.limit)
            }
            verify(flick.atYEnd, "the wheel reaches the end of the fields")
            verify(flick.contentY > 0, "the body scrolled")
        }

        function shownIn(item, scroll) {
            const r = item.mapToItem(scroll, 0, 0)
            return item.visible && r.y >= 0 && r.y + item.height <= scroll.height
        }

        function test_theLastFieldIsReachable_data() {
            return [
                { tag: "opencode", open: () => openAgentSheet(openCodePanel), last: "addModelRow", hidden: false,
                  clicked: o => o.form.models.count === 1 },
                { tag: "claude", open: () => openAgentSheet(claudePanel), last: "advancedToggle", hidden: true,
                  clicked: o => o.form.advancedOpen },
                { tag: "codex", open: () => openAgentSheet(codexPanel), last: "modelField", hidden: false,
                  clicked: o => findChild(o.content, "modelField").activeFocus },
                { tag: "pi", open: () => openAgentSheet(piPanel), last: "addModelButton", hidden: false,
                  clicked: o => o.form.models.count === 1 },
                { tag: "model provider", open: () => openModelSheet(), last: "notesField", hidden: true,
                  clicked: o => findChild(o.content, "notesField").activeFocus },
            ]
        }

        function test_theLastFieldIsReachable(data) {
            const o = data.open()
            const scroll = findChild(o.content, "formScroll")
            verify(scroll)
            const last = findChild(o.content, data.last)
            verify(last)
            tryVerify(() => scroll.contentItem.contentHeight > scroll.height, TestWait.limit, "the fields overflow the body")
            if (data.hidden) verify(!shownIn(last, scroll), "the last field starts below the fold")
            wheelToTheEnd(scroll)
            verify(shownIn(last, scroll), "the last field is on screen")
            waitForFrame(last)
            mouseClick(last)
            tryVerify(() => data.clicked(o), TestWait.limit, "the click reached the last field")
            o.close()
        }

        // A Codex preset fills the default model; the user sees what Save
        // would write.
        function test_codexPresetModelIsInView() {
            const o = openAgentSheet(codexPanel)
            tryVerify(() => o.form.presets.count > 0, TestWait.limit)
            mouseClick(findChild(o.content, "presetButton"))
            tryVerify(() => findChild(Overlay.overlay, "preset-acme") !== null
                      && findChild(Overlay.overlay, "preset-acme").visible, TestWait.limit)
            const item = findChild(Overlay.overlay, "preset-acme")
            tryVerify(() => item.y > 0, TestWait.limit)
            waitForFrame(item)
            mouseClick(item)
            const model = findChild(o.content, "modelField")
            compare(model.text, "acme-large")
            const scroll = findChild(o.content, "formScroll")
            wheelToTheEnd(scroll)
            verify(shownIn(model, scroll))
            o.close()
        }
    }
}
