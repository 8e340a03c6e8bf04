// The dock's line forms and colours: which lines take the prompt, what text
// follows it, and the colour of every other line by type and remote marker.
#include <QtTest/QtTest>

#include "chat/terminal_line_style.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "theme/latte.hpp"

using namespace quorvane;
using namespace quorvane::desktop;

// Passes type and text pairs through terminalLineStyle and compares the prompt flag, body and tone
// that come back, then ties the tones to palette colours through terminalToneColor. Keeping the
// two steps apart lets the table name tones, so a palette change leaves its rows alone. The tone
// travels from the data slot to the test slot inside a QVariant, which needs the metatype declared
// here.
Q_DECLARE_METATYPE(quorvane::desktop::TerminalLineTone)

class TerminalLineStyleTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void formAndColour_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<QString>("body");
    QTest::addColumn<TerminalLineTone>("tone");
    using T = TerminalLineTone;
    // A system line is a prompt when it starts with both characters of "> ", and the body is the
    // rest: "> ls" gives "ls", while "> " alone is still a prompt with an empty body.
    QTest::newRow("desktop input") << "system" << "> ls" << true << "ls" << T::outputUserInput;
    QTest::newRow("bare prompt") << "system" << "> " << true << "" << T::outputUserInput;
    QTest::newRow("no space after >") << "system" << ">ls" << false << ">ls" << T::outputSystem;
    QTest::newRow("normal line with > ") << "normal" << "> ls" << false << "> ls" << T::outputNormal;
    // The marker comes first, so the line does not start with "> " and its body keeps the whole
    // text, marker included.
    QTest::newRow("phone echo") << "system" << "[iOS] > hi" << false << "[iOS] > hi" << T::outputRemote;
    QTest::newRow("watch echo") << "system" << "[Watch] > hi" << false << "[Watch] > hi" << T::outputRemote;
    QTest::newRow("marker inside") << "system" << "from [iOS]" << false << "from [iOS]" << T::outputRemote;
    QTest::newRow("lower-case marker") << "system" << "[ios]" << false << "[ios]" << T::outputSystem;
    QTest::newRow("other system line") << "system" << "agent started" << false << "agent started"
                                       << T::outputSystem;
    QTest::newRow("error") << "error" << "boom" << false << "boom" << T::warning;
    // The error type outranks the remote marker, so the line stays in the warning tone.
    QTest::newRow("error with watch marker") << "error" << "[Watch] x" << false << "[Watch] x" << T::warning;
    QTest::newRow("error with > ") << "error" << "> x" << false << "> x" << T::warning;
    QTest::newRow("normal") << "normal" << "output" << false << "output" << T::outputNormal;
    // The marker counts only for the exact type "system"; an unknown type falls back to the normal
    // tone.
    QTest::newRow("unknown type") << "stderr" << "[iOS] x" << false << "[iOS] x" << T::outputNormal;
    QTest::newRow("type is case-sensitive") << "System" << "> ls" << false << "> ls" << T::outputNormal;
  }
  void formAndColour() {
    QFETCH(QString, type);
    QFETCH(QString, text);
    QFETCH(bool, prompt);
    QFETCH(QString, body);
    QFETCH(TerminalLineTone, tone);
    const std::string t = type.toStdString();
    const std::string x = text.toStdString();
    const TerminalLineStyle style = terminalLineStyle(t, x);
    QCOMPARE(style.prompt, prompt);
    QCOMPARE(QString::fromUtf8(style.body.data(), qsizetype(style.body.size())), body);
    QCOMPARE(style.tone, tone);
  }

  void tonesAreThePaletteColours() {
    QCOMPARE(terminalToneColor(TerminalLineTone::warning), Latte::warning());
    QCOMPARE(terminalToneColor(TerminalLineTone::outputRemote), Latte::outputRemote());
    QCOMPARE(terminalToneColor(TerminalLineTone::outputSystem), Latte::outputSystem());
    QCOMPARE(terminalToneColor(TerminalLineTone::outputNormal), Latte::outputNormal());
    QCOMPARE(terminalToneColor(TerminalLineTone::outputUserInput), Latte::outputUserInput());
    // Without this check the comparisons above would still pass if remote and system lines shared
    // one colour.
    QVERIFY(Latte::outputRemote() != Latte::outputSystem());
  }
};

QUORVANE_DESKTOP_TEST(TerminalLineStyleTest, Guiless)
#include "terminal_line_style_test.moc"
