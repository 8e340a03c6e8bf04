// The chat column against the store over the scripted backend: polling an
// unchanged transcript touches no row; a growing live reply changes only its
// own row; the streaming and thinking flags follow busy and the last role.
#include <QSignalSpy>
#include <QTest>

#include "desktop/support/desktop_test_main.hpp"
#include "state/derived_values.hpp"
#include "support/chat_rig.hpp"

using namespace quorvane::desktop;
using test::ChatRig;

// Tests the flag rule by itself first, then the model's row signals through a rig whose transcript
// the test rewrites between fetches. Refetching stands in for the polling, so each step is set the
// conversation, refetch, then read the spies.
class ChatFlagsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  // While idle both flags are off. While busy exactly one is on: streaming if the last role is
  // exactly "assistant", otherwise thinking, also for an empty list. "Assistant" with a capital
  // therefore gives thinking.
  void flags_data() {
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("lastRole");  // "-" for an empty list
    QTest::addColumn<bool>("streaming");
    QTest::addColumn<bool>("thinking");
    QTest::newRow("idle, empty") << false << "-" << false << false;
    QTest::newRow("idle, answered") << false << "assistant" << false << false;
    QTest::newRow("busy, empty") << true << "-" << false << true;
    QTest::newRow("busy, live reply last") << true << "assistant" << true << false;
    QTest::newRow("busy, user last") << true << "user" << false << true;
    QTest::newRow("busy, letter case counts") << true << "Assistant" << false << true;
    QTest::newRow("busy, error last") << true << "error" << false << true;
  }
  void flags() {
    QFETCH(bool, busy);
    QFETCH(QString, lastRole);
    QFETCH(bool, streaming);
    QFETCH(bool, thinking);
    // The table's "-" becomes an absent role, which is different from a role with empty text.
    const std::optional<std::string> role =
        lastRole == QLatin1String("-") ? std::nullopt : std::optional<std::string>(lastRole.toStdString());
    const ChatFlags f = chatFlags(busy, role);
    QCOMPARE(f.isStreaming, streaming);
    QCOMPARE(f.showThinking, thinking);
  }

  void pollingAnUnchangedTranscriptChangesNoRow() {
    ChatRig rig;
    QVERIFY(rig.load());
    QVariantList messages;
    // Even indexes are the user's and odd ones the assistant's, so the last of the 40, m39, is an
    // assistant message and can count as the live reply.
    for (int i = 0; i < 40; ++i) {
      messages << QVariantMap{{"role", i % 2 == 0 ? "user" : "assistant"}, {"text", QStringLiteral("m%1").arg(i)}};
    }
    rig.setConversation(QStringLiteral("conv_A"), QStringLiteral("A"), QStringLiteral("claude-code"), messages, true);
    QVERIFY(rig.open(QStringLiteral("conv_A")));
    MessageListModel* model = rig.state().messageModel();
    QCOMPARE(model->rowCount(), 40);
    QVERIFY(rig.state().isStreamingNow());

    // Attached after the conversation is open, so the rows of the first load are not counted.
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    for (int poll = 0; poll < 3; ++poll) QVERIFY(rig.refetch());
    // Counts cannot be negative, so a sum of zero means that each of the four is zero.
    QCOMPARE(changed.count() + inserted.count() + removed.count() + reset.count(), 0);

    // The answer grows: only the last row changes.
    messages.last() = QVariantMap{{"role", "assistant"}, {"text", "m39 and more"}};
    rig.setConversation(QStringLiteral("conv_A"), QStringLiteral("A"), QStringLiteral("claude-code"), messages, true);
    QVERIFY(rig.refetch());
    // The spies are never cleared, so this single change is also the total since the conversation
    // was opened.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 39);
    // A new message is one insert at the end.
    messages << QVariantMap{{"role", "user"}, {"text", "next"}};
    rig.setConversation(QStringLiteral("conv_A"), QStringLiteral("A"), QStringLiteral("claude-code"), messages, true);
    QVERIFY(rig.refetch());
    QCOMPARE(inserted.count(), 1);
    // rowsInserted carries parent, first and last; first is 40 because the existing rows are 0 to
    // 39.
    QCOMPARE(inserted.first().at(1).toInt(), 40);
    // The last role is now "user", so the same busy conversation moves from streaming to thinking.
    QVERIFY(rig.state().showThinkingNow());
    // Covers the whole test: neither the growth nor the insert may be done by removing rows or
    // resetting the model.
    QCOMPARE(reset.count() + removed.count(), 0);
  }
};

QUORVANE_DESKTOP_TEST(ChatFlagsTest, Gui)
#include "chat_flags_test.moc"
