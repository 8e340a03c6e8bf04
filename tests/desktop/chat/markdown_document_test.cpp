// The Markdown blocks as the chat's views get them: every character of the
// answer escaped, links as anchors only for http, https and mailto, code
// bodies as plain text; a growing answer touches only its last blocks; and a
// click on a rendered link reaches the system's handler only for safe links.
#include <QDesktopServices>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>
#include <QtMath>

#include <algorithm>

#include "chat/markdown_document.hpp"
#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/desktop_test_main.hpp"
#include "desktop/support/wait_limit.hpp"

using namespace quorvane::desktop;
using quorvane::desktop_test::waitLimitMs;

namespace {

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

QString joined(const QStringList& l) { return l.join(QStringLiteral(" | ")); }

// The shown items under `item` whose class starts with `className`.
void collect(QQuickItem* item, const char* className, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String(className))) out << item;
  for (QQuickItem* child : item->childItems()) collect(child, className, out);
}

// The rendered answer: a MarkdownView 600 wide in a shown window.
struct AnswerView {
  quorvane::test::DesktopTestServices services;
  QQuickView view;

  bool load(const QString& text) {
    services.attach(*view.engine());
    view.setInitialProperties({{"text", text}});
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/chat/qml/MarkdownView.qml")));
    if (view.status() != QQuickView::Ready) return false;
    view.rootObject()->setWidth(600);
    view.show();
    return QTest::qWaitForWindowExposed(&view, waitLimitMs());
  }
  QQuickItem* root() const { return view.rootObject(); }
};

// Empty when the block views under `root` are `blocks` many, as wide as the
// root and stacked edge to edge from its top, with the root ending at the
// last one; otherwise what is wrong. A one-paragraph answer is its one text
// view; any other stacks its block views in the column named
// "markdownBlocks" loads.
QString stackingFault(QQuickItem* root, int blocks) {
  QList<QQuickItem*> shown;
  for (QQuickItem* child : root->childItems()) {
    if (child->isVisible()) shown << child;
  }
  QQuickItem* column = root;
  if (shown.size() == 1 && shown.front()->objectName() == QLatin1String("markdownBlocks")) {
    const QList<QQuickItem*> loaded = shown.front()->childItems();
    if (loaded.size() != 1) return QStringLiteral("the blocks' column is not loaded");
    column = loaded.front();
    if (shown.front()->y() != 0 || shown.front()->height() != root->height()) {
      return QStringLiteral("the blocks' column does not fill the view");
    }
  }
  QList<QQuickItem*> views;
  for (QQuickItem* child : column->childItems()) {
    if (!child->inherits("QQuickRepeater") && child->isVisible()) views << child;
  }
  if (views.size() != blocks) return QStringLiteral("%1 block views for %2 blocks").arg(views.size()).arg(blocks);
  std::sort(views.begin(), views.end(), [](QQuickItem* a, QQuickItem* b) { return a->y() < b->y(); });
  qreal y = 0;
  for (QQuickItem* v : views) {
    if (v->y() != y) return QStringLiteral("a block at %1 where %2 was expected").arg(v->y()).arg(y);
    if (v->width() != root->width()) return QStringLiteral("a block %1 wide in %2").arg(v->width()).arg(root->width());
    if (v->height() != qCeil(v->height())) return QStringLiteral("a block %1 high").arg(v->height());
    y += v->height();
  }
  if (root->height() != y) return QStringLiteral("the view is %1 high over blocks ending at %2").arg(root->height()).arg(y);
  return {};
}

// The rich-text views an answer's blocks show: one per heading, paragraph,
// quote and list item, one per table cell.
int textViews(const QString& source) {
  MarkdownDocument doc;
  doc.setSource(source);
  const MarkdownBlocksModel* m = doc.blocks();
  int n = 0;
  for (int r = 0; r < m->rowCount(); ++r) {
    const QModelIndex i = m->index(r);
    const QString kind = m->data(i, int(MarkdownBlocksModel::Role::kind)).toString();
    if (kind == QLatin1String("heading") || kind == QLatin1String("paragraph") || kind == QLatin1String("quote")) ++n;
    n += int(m->data(i, int(MarkdownBlocksModel::Role::items)).toStringList().size());
    n += int(m->data(i, int(MarkdownBlocksModel::Role::header)).toStringList().size());
    for (const QVariant& row : m->data(i, int(MarkdownBlocksModel::Role::rows)).toList()) {
      n += int(row.toStringList().size());
    }
  }
  return n;
}

int textCount(QQuickItem* root) {
  QList<QQuickItem*> texts;
  collect(root, "MarkdownText", texts);
  return int(texts.size());
}

int blockCount(const QString& source) {
  MarkdownDocument doc;
  doc.setSource(source);
  return doc.blocks()->rowCount();
}

}  // namespace

class MarkdownDocumentTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void blocksCarryEscapedHtml_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("present");  // in the block's HTML (all parts joined)
    QTest::addColumn<QStringList>("absent");
    QTest::newRow("image tag") << "<img src=x onerror=alert(1)>" << "paragraph"
                               << QStringList{"&lt;img src=x onerror=alert(1)&gt;"} << QStringList{"<img"};
    QTest::newRow("bold tag") << "<b>x</b>" << "paragraph" << QStringList{"&lt;b&gt;x&lt;/b&gt;"}
                              << QStringList{"<b>"};
    QTest::newRow("entity stays literal") << "&amp;" << "paragraph" << QStringList{"&amp;amp;"} << QStringList{};
    QTest::newRow("https link") << "[site](https://example.com/a?b=1&c=2)" << "paragraph"
                                << QStringList{"<a href=\"https://example.com/a?b=1&amp;c=2\"", ">site</span></a>"}
                                << QStringList{};
    QTest::newRow("mailto link") << "[me](mailto:a@example.com)" << "paragraph"
                                 << QStringList{"<a href=\"mailto:a@example.com\""} << QStringList{};
    QTest::newRow("javascript link is a plain label") << "[click](javascript:alert(1))" << "paragraph"
                                                      << QStringList{"click"} << QStringList{"<a", "javascript"};
    QTest::newRow("file link is a plain label") << "[passwd](file:///etc/passwd)" << "paragraph"
                                                << QStringList{"passwd"} << QStringList{"<a", "file:"};
    QTest::newRow("quoted attribute breakout") << "[x](https://e.com/\"onmouseover=)" << "paragraph"
                                               << QStringList{} << QStringList{"\"onmouseover"};
    QTest::newRow("heading") << "## <i>title</i>" << "heading" << QStringList{"&lt;i&gt;title&lt;/i&gt;"}
                             << QStringList{"<i>"};
    QTest::newRow("list items") << "- <u>one</u>\n- **two**" << "bullet"
                                << QStringList{"&lt;u&gt;one&lt;/u&gt;", "two"} << QStringList{"<u>"};
    QTest::newRow("table cells") << "| <h1>a</h1> | b |\n|---|---|\n| <script> | [x](https://e.com) |"
                                 << "table" << QStringList{"&lt;h1&gt;", "&lt;script&gt;", "<a href=\"https://e.com\""}
                                 << QStringList{"<h1>", "<script>"};
  }
  void blocksCarryEscapedHtml() {
    QFETCH(QString, source);
    QFETCH(QString, kind);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    MarkdownDocument doc;
    doc.setSource(source);
    MarkdownBlocksModel* m = doc.blocks();
    QCOMPARE(m->rowCount(), 1);
    const QModelIndex i = m->index(0);
    QCOMPARE(m->data(i, int(MarkdownBlocksModel::Role::kind)).toString(), kind);
    QStringList parts{m->data(i, int(MarkdownBlocksModel::Role::html)).toString()};
    parts << m->data(i, int(MarkdownBlocksModel::Role::items)).toStringList()
          << m->data(i, int(MarkdownBlocksModel::Role::header)).toStringList();
    for (const QVariant& row : m->data(i, int(MarkdownBlocksModel::Role::rows)).toList()) parts << row.toStringList();
    const QString all = joined(parts);
    for (const QString& p : present) QVERIFY2(all.contains(p), qPrintable(p + " in " + all));
    for (const QString& a : absent) QVERIFY2(!all.contains(a, Qt::CaseInsensitive), qPrintable(a + " in " + all));
  }

  void codeBodiesAndLanguagesStayPlainText() {
    MarkdownDocument doc;
    doc.setSource(QStringLiteral("```<b>\n<img src=x> &amp;\n```"));
    MarkdownBlocksModel* m = doc.blocks();
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(m->data(m->index(0), int(MarkdownBlocksModel::Role::code)).toString(), QStringLiteral("<img src=x> &amp;"));
    QCOMPARE(m->data(m->index(0), int(MarkdownBlocksModel::Role::language)).toString(), QStringLiteral("<b>"));
  }

  void aGrowingAnswerTouchesOnlyItsEnd() {
    MarkdownDocument doc;
    doc.setSource(QStringLiteral("# Title\n\nfirst"));
    MarkdownBlocksModel* m = doc.blocks();
    QCOMPARE(m->rowCount(), 2);
    QSignalSpy inserted(m, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(m, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(m, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(m, &QAbstractItemModel::modelReset);

    doc.setSource(QStringLiteral("# Title\n\nfirst and more"));  // the last paragraph grows
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
    doc.setSource(QStringLiteral("# Title\n\nfirst and more\n\n- item"));  // a block is added
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), 2);
    doc.setSource(QStringLiteral("# Title\n\nfirst and more\n\n```\ncode"));  // the list becomes code
    QCOMPARE(removed.count(), 1);
    QCOMPARE(inserted.count(), 2);
    QCOMPARE(m->data(m->index(2), int(MarkdownBlocksModel::Role::kind)).toString(), QStringLiteral("code"));
    doc.setSource(QStringLiteral("# Title"));
    QCOMPARE(m->rowCount(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(reset.count(), 0);
  }

  // The gaps around each kind of block, on top of what the blocks' text
  // needs in whole pixels; a table's cells add 6 above and below; the rows'
  // one-pixel lines and the table's outline are drawn over the rows and add
  // nothing.
  void blocksKeepTheirGaps_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("gaps");
    QTest::newRow("level 1 heading") << "# One\n\ntext" << 24 + 8 + 12;
    QTest::newRow("level 2 heading") << "## Two\n\ntext" << 20 + 8 + 12;
    QTest::newRow("level 3 heading") << "### Three\n\ntext" << 16 + 6 + 12;
    QTest::newRow("level 6 heading") << "###### Six" << 16 + 6;
    QTest::newRow("divider") << "text\n\n---\n\ntext" << 12 + 14 + 1 + 14 + 12;
    QTest::newRow("bullets") << "- a\n- b\n- c" << 8 + 8 + 12;
    QTest::newRow("quote") << "> quoted\n\ntext" << 2 + 14 + 12;
    QTest::newRow("table") << "| h |\n|---|\n| 1 |\n| 2 |" << 3 * 12 + 12;
  }
  void blocksKeepTheirGaps() {
    QFETCH(QString, source);
    QFETCH(int, gaps);
    AnswerView answer;
    QVERIFY(answer.load(source));
    QUORVANE_TRY_COMPARE(textCount(answer.root()), textViews(source));
    const auto needed = [&] {
      QList<QQuickItem*> texts;
      collect(answer.root(), "MarkdownText", texts);
      int sum = 0;
      for (QQuickItem* t : texts) sum += qCeil(t->property("contentHeight").toReal());
      return sum;
    };
    QUORVANE_TRY_COMPARE(answer.root()->height(), qreal(needed() + gaps));
  }

  // A row is as tall as its tallest cell; the other cells' text stands in
  // the middle of it, not at its top.
  void tableCellsAreCentredInTheirRow() {
    const QString tall = QStringLiteral("a cell long enough to wrap onto several lines of its own half of the "
                                        "table, and then onto one more line after that, and one more again");
    AnswerView answer;
    QVERIFY(answer.load(QStringLiteral("| short | %1 |\n|---|---|\n| %1 | x |").arg(tall)));
    QUORVANE_TRY_COMPARE(textCount(answer.root()), 4);
    QList<QQuickItem*> texts;
    collect(answer.root(), "MarkdownText", texts);
    const auto top = [](QQuickItem* t) { return t->mapToScene(QPointF(0, 0)).y(); };
    const auto middle = [&](QQuickItem* t) { return top(t) + t->height() / 2; };
    std::sort(texts.begin(), texts.end(), [&](QQuickItem* a, QQuickItem* b) {
      return std::pair(top(a), a->mapToScene(QPointF(0, 0)).x()) < std::pair(top(b), b->mapToScene(QPointF(0, 0)).x());
    });
    // Sorted by top: the header's two cells, then the body's.
    QUORVANE_TRY_VERIFY(qMax(texts[0]->height(), texts[1]->height()) > 2 * qMin(texts[0]->height(), texts[1]->height()));
    for (const auto& [a, b] : {std::pair(texts[0], texts[1]), std::pair(texts[2], texts[3])}) {
      QVERIFY2(qAbs(middle(a) - middle(b)) <= 1,
               qPrintable(QStringLiteral("middles %1 and %2").arg(middle(a)).arg(middle(b))));
    }
  }

  // An answer's blocks come and go as it streams (a list loses items, a table
  // rows, a list turns into code, the answer is cut back to its title): after
  // every step the views are the blocks', stacked without gaps or overlap.
  void anAnswerStaysStackedAsItsBlocksComeAndGo() {
    const QString table3 = QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n| 3 | 4 |\n| 5 | 6 |");
    const QStringList steps{
        QStringLiteral("# Title\n\nfirst"),
        QStringLiteral("# Title\n\nfirst\n\n- one\n- two\n- three"),
        QStringLiteral("# Title\n\nfirst\n\n- one\n- two\n- three\n\n") + table3,
        QStringLiteral("# Title\n\nfirst\n\n- one\n\n| a | b |\n|---|---|\n| 1 | 2 |"),
        QStringLiteral("# Title\n\nfirst\n\n```cpp\nint x;\n```\n\n> said\n\n---\n\n1. a\n2. b"),
        QStringLiteral("# Title\n\nfirst\n\n1. a\n2. b\n3. c\n\n") + table3,
        QStringLiteral("# Title"),
        QString(),
        QStringLiteral("- one\n- two\n\n") + table3 + QStringLiteral("\n\ntext"),
    };
    AnswerView answer;
    QVERIFY(answer.load(QString()));
    for (int round = 0; round < 5; ++round) {
      for (const QString& step : steps) {
        answer.root()->setProperty("text", step);
        QUORVANE_TRY_COMPARE(stackingFault(answer.root(), blockCount(step)), QString());
        QUORVANE_TRY_COMPARE(textCount(answer.root()), textViews(step));
      }
    }
  }

  void clickedLinksOpenOnlyWhenSafe() {
    UrlRecorder recorder;
    for (const char* scheme : {"https", "file", "javascript"})
      QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &recorder, "open");

    quorvane::test::DesktopTestServices services;
    QQuickView view;
    services.attach(*view.engine());
    view.setInitialProperties({{"text", QStringLiteral("[go](https://example.com/page) "
                                                       "[bad](javascript:alert(1)) [local](file:///etc/passwd)")}});
    view.setSource(QUrl(QStringLiteral("qrc:/Quorvane/Desktop/chat/qml/MarkdownView.qml")));
    QVERIFY2(view.status() == QQuickView::Ready, qPrintable(view.errors().isEmpty() ? QString()
                                                                                      : view.errors().first().toString()));
    view.resize(600, 200);
    view.rootObject()->setWidth(600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view, waitLimitMs()));
    // The blocks are stacked at the view's first polish; the window then
    // takes the root's height, and only then is the line inside it.
    QUORVANE_TRY_VERIFY(view.rootObject()->height() > 8 && view.height() >= qFloor(view.rootObject()->height()));

    QList<QQuickItem*> texts;
    collect(view.rootObject(), "MarkdownText", texts);
    QCOMPARE(texts.size(), 1);
    QQuickItem* text = texts.first();
    QVERIFY(!text->property("text").toString().contains(QLatin1String("javascript")));

    // Find where the link is drawn and click there; then click every other
    // place along the line.
    QList<QString> links;
    bool clicked = false;
    for (int x = 2; x < int(text->width()) && !clicked; x += 3) {
      QString link;
      QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x), Q_ARG(qreal, 8));
      if (link.isEmpty()) continue;
      links << link;
      QTest::mouseClick(&view, Qt::LeftButton, {}, text->mapToScene(QPointF(x, 8)).toPoint());
      clicked = true;
    }
    QVERIFY(clicked);
    QUORVANE_TRY_COMPARE(recorder.opened.size(), 1);
    QCOMPARE(recorder.opened.first(), QUrl(QStringLiteral("https://example.com/page")));
    for (int x = 2; x < int(text->width()); x += 9) {
      QTest::mouseClick(&view, Qt::LeftButton, {}, text->mapToScene(QPointF(x, 8)).toPoint());
    }
    QCoreApplication::processEvents();
    for (const QUrl& url : recorder.opened) QCOMPARE(url.scheme(), QStringLiteral("https"));

    for (const char* scheme : {"https", "file", "javascript"})
      QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
};

QUORVANE_DESKTOP_TEST(MarkdownDocumentTest, Gui)
#include "markdown_document_test.moc"
