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
      r.code = QString::fromStdString(b.text);
      r.language = QString::fromStdString(b.language);
      break;
    case MarkdownBlockKind::table:
      r.kind = QStringLiteral("table");
      r.header = inlineHtmlList(b.header);
      for (const auto& row : b.rows) r.rows.push_back(inlineHtmlList(row));
      break;
    case MarkdownBlockKind::divider: r.kind = QStringLiteral("divider"); break;
    case MarkdownBlockKind::empty: r.kind = QStringLiteral("empty"); break;
  }
  return r;
}

using Rows = std::vector<MarkdownBlockRow>;

}  // namespace

std::vector<MarkdownBlockRow> markdownBlockRows(const QString& text) {
  // Cost in characters: a few megabytes of recent answers per thread.
  thread_local QCache<QString, Rows> cache(4 * 1024 * 1024);
  if (const Rows* hit = cache.object(text)) return *hit;
  auto rows = std::make_unique<Rows>();
  const QByteArray utf8 = text.toUtf8();
  for (const MarkdownBlock& b : parseMarkdown(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())))) {
    rows->push_back(rowOf(b));
  }
  Rows copy = *rows;
  const qsizetype cost = std::max<qsizetype>(1, text.size());
  cache.insert(text, rows.release(), cost);
  return copy;
}

int MarkdownBlocksModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant MarkdownBlocksModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const MarkdownBlockRow& r = rows_[static_cast<std::size_t>(index.row())];
  switch (static_cast<Role>(role)) {
    case Role::kind: return r.kind;
    case Role::level: return r.level;
    case Role::html: return r.html;
    case Role::code: return r.code;
    case Role::language: return r.language;
    case Role::items: return r.items;
    case Role::header: return r.header;
    case Role::rows: return r.rows;
  }
  return {};
}

QHash<int, QByteArray> MarkdownBlocksModel::roleNames() const {
  return {{static_cast<int>(Role::kind), "kind"},         {static_cast<int>(Role::level), "level"},
          {static_cast<int>(Role::html), "html"},         {static_cast<int>(Role::code), "code"},
          {static_cast<int>(Role::language), "language"}, {static_cast<int>(Role::items), "items"},
          {static_cast<int>(Role::header), "header"},     {static_cast<int>(Role::rows), "rows"}};
}

void MarkdownBlocksModel::setRows(std::vector<MarkdownBlockRow> next) {
  const std::size_t before = rows_.size();
  const std::size_t common = std::min(before, next.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (rows_[i] == next[i]) continue;
    if (rows_[i].kind != next[i].kind) {
      // A delegate is chosen by kind: a row that changes kind is replaced.
      beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
      rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
      endRemoveRows();
      beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
      rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), next[i]);
      endInsertRows();
    } else {
      rows_[i] = next[i];
      Q_EMIT dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
  }
  if (next.size() > before) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(next.size()) - 1);
    rows_.insert(rows_.end(), next.begin() + static_cast<std::ptrdiff_t>(before), next.end());
    endInsertRows();
  } else if (next.size() < before) {
    beginRemoveRows({}, static_cast<int>(next.size()), static_cast<int>(before) - 1);
    rows_.resize(next.size());
    endRemoveRows();
  }
  if (rows_.size() != before) Q_EMIT countChanged();
}

void MarkdownDocument::setSource(const QString& text) {
  if (text == source_) return;
  source_ = text;
  blocks_.setRows(markdownBlockRows(text));
  Q_EMIT sourceChanged();
}

}  // namespace quorvane::desktop
