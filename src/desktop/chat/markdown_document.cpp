/*
 * Turns an answer's text into display rows and publishes them through a list model. `setSource`
 * gets the rows from `markdownBlockRows`, which parses and formats the text only when its cache
 * has no entry. It then works out the single-paragraph shortcut and updates the block model, and
 * one signal announces the result.
 */
#include "markdown_document.hpp"

#include <QCache>

#include <cmath>
#include <memory>

#include "chat/markdown_block.hpp"
#include "chat/markdown_html.hpp"
#include "theme/latte.hpp"

namespace quorvane::desktop {

namespace {

MarkdownColour colour(const QColor& c) {
  return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
          static_cast<std::uint8_t>(c.blue())};
}

const MarkdownHtmlStyle& htmlStyle() {
  // The colours are read on the first call and kept from then on; cached rows also carry them
  // inside their HTML.
  static const MarkdownHtmlStyle style{colour(Latte::code()), colour(Latte::primary()), 13};
  return style;
}

QString inlineHtml(const std::string& text) {
  return QString::fromStdString(markdownInlineHtml(text, htmlStyle()));
}

QStringList inlineHtmlList(const std::vector<std::string>& texts) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(texts.size()));
  for (const std::string& t : texts) out << inlineHtml(t);
  return out;
}

MarkdownBlockRow rowOf(const MarkdownBlock& b) {
  MarkdownBlockRow r;
  switch (b.kind) {
    case MarkdownBlockKind::heading:
      r.kind = QStringLiteral("heading");
      r.level = b.level;
      r.html = inlineHtml(b.text);
      break;
    case MarkdownBlockKind::paragraph:
      r.kind = QStringLiteral("paragraph");
      r.html = inlineHtml(b.text);
      break;
    case MarkdownBlockKind::quote:
      r.kind = QStringLiteral("quote");
      r.html = inlineHtml(b.text);
      break;
    case MarkdownBlockKind::bullet:
      r.kind = QStringLiteral("bullet");
      r.items = inlineHtmlList(b.items);
      break;
    case MarkdownBlockKind::ordered:
      r.kind = QStringLiteral("ordered");
      r.items = inlineHtmlList(b.items);
      break;
    case MarkdownBlockKind::code:
      r.kind = QStringLiteral("code");
      // Not escaped, unlike `html`: shown as rich text, a "<b>" in the code would act as markup.
      r.code = QString::fromStdString(b.text);
      r.language = QString::fromStdString(b.language);
      break;
    case MarkdownBlockKind::table:
      r.kind = QStringLiteral("table");
      r.header = inlineHtmlList(b.header);
      // Each row is added as one list value, so rows of different lengths keep their own cell
      // counts.
      for (const auto& row : b.rows) r.rows.push_back(inlineHtmlList(row));
      break;
    case MarkdownBlockKind::divider: r.kind = QStringLiteral("divider"); break;
    case MarkdownBlockKind::empty: r.kind = QStringLiteral("empty"); break;
  }
  return r;
}

using BlockRows = std::vector<MarkdownBlockRow>;

}  // namespace

std::vector<MarkdownBlockRow> markdownBlockRows(const QString& text) {
  // Cost in characters: a few megabytes of recent answers per thread.
  thread_local QCache<QString, BlockRows> cache(4 * 1024 * 1024);
  // Returns a copy, since the cache owns the entry and a later insert may evict it.
  if (const BlockRows* hit = cache.object(text)) return *hit;
  auto rows = std::make_unique<BlockRows>();
  const QByteArray utf8 = text.toUtf8();
  for (const MarkdownBlock& b : parseMarkdown(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    rows->push_back(rowOf(b));
  }
  // Copied before the insert, because `QCache` deletes an object at once when its cost exceeds the
  // limit, here 4,194,304 characters.
  BlockRows copy = *rows;
  // Empty text has size 0 and is counted as 1, so every entry uses up some of the limit.
  const qsizetype cost = std::max<qsizetype>(1, text.size());
  cache.insert(text, rows.release(), cost);
  return copy;
}

namespace {

using Role = MarkdownBlocksModel::Role;

const RowRole<MarkdownBlockRow> kBlockRoles[] = {
    field<&MarkdownBlockRow::kind>(Role::kind, "kind"),
    field<&MarkdownBlockRow::level>(Role::level, "level"),
    field<&MarkdownBlockRow::html>(Role::html, "html"),
    field<&MarkdownBlockRow::code>(Role::code, "code"),
    field<&MarkdownBlockRow::language>(Role::language, "language"),
    field<&MarkdownBlockRow::items>(Role::items, "items"),
    field<&MarkdownBlockRow::header>(Role::header, "header"),
    field<&MarkdownBlockRow::rows>(Role::rows, "rows"),
};

}  // namespace

MarkdownBlocksModel::MarkdownBlocksModel(QObject* parent) : RowListModel(parent), rows_(*this, kBlockRoles) {}

void MarkdownBlocksModel::setRows(const std::vector<MarkdownBlockRow>& rows) {
  // A delegate is chosen by kind: a row that changes kind is replaced.
  rows_.setByPosition(rows, [](const MarkdownBlockRow& a, const MarkdownBlockRow& b) { return a.kind == b.kind; });
}

void MarkdownDocument::setSource(const QString& text) {
  // Setting the same text again neither touches the blocks nor signals.
  if (text == source_) return;
  source_ = text;
  const std::vector<MarkdownBlockRow> rows = markdownBlockRows(text);
  // "a\nb" is one paragraph and qualifies; "a\n\nb" gives two rows and does not. Empty text gives
  // no rows, so the size test must come before `front()`.
  singleParagraph_ = rows.size() == 1 && rows.front().kind == QLatin1String("paragraph");
  singleHtml_ = singleParagraph_ ? rows.front().html : QString();
  blocks_.setRows(rows);
  // Comes last because this signal also announces `singleParagraph` and `singleHtml`, which a
  // handler may read at once.
  Q_EMIT sourceChanged();
}

}  // namespace quorvane::desktop
