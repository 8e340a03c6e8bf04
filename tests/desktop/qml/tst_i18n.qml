import QtQuick
import QtTest
import Quorvane.Desktop

TestCase {
    name: "LanguageSwitch"

    LText { id: title; text: I18n.tr.t(LKey.TopNewChat) }
    LText { id: counted; text: I18n.tr.t(LKey.SideMsgCount, { n: 3 }) }
    LText { id: clock; text: I18n.tr.messageTime(1700000000000) }

    function cleanup() { I18n.langMode = I18n.System }

    function test_switchRendersEveryBoundTextAgain() {
        compare(I18n.langMode, I18n.System)
        compare(title.text, "New Chat")
        compare(counted.text, "3 msgs")
        compare(clock.text, "Tuesday 22:13")
        I18n.langMode = I18n.Zh
        compare(title.text, "新对话")
        compare(counted.text, "3 条")
        compare(clock.text, "星期二 22:13")
        I18n.langMode = I18n.En
        compare(title.text, "New Chat")
    }

    function test_unknownPlaceholderStays() {
        compare(I18n.tr.t(LKey.SwAgentsSummary, { n: 2 }), "2 of {total} installed")
    }
}
