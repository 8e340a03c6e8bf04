// An agent's answer as a list of Markdown blocks for the chat's block views
// (QML `MarkdownDocument { source: text }`, then a Repeater over `blocks`).
// Every text a block carries reaches QML either as escaped HTML for the one
// rich-text component (inline runs: code, strong, emphasis, openable links)
// or as plain text (code bodies, code languages). Parsed blocks are cached
// per text, so a row that is rebuilt does not parse again. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "state/row_list_model.hpp"

namespace quorvane::desktop {

/// One block as the views draw it.
struct MarkdownBlockRow {
  QString kind;       ///< "heading", "paragraph", "bullet", "ordered", "quote", "code", "table", "divider"
  int level = 0;      ///< heading: 1 to 6
  QString html;       ///< heading, paragraph, quote: the inline HTML
  QString code;       ///< code: the body, plain text
  QString language;   ///< code: plain text, empty when none
  QStringList items;  ///< bullet, ordered: the items' inline HTML
  QStringList header; ///< table: the header cells' inline HTML
  QVariantList rows;  ///< table: one QStringList of cell HTML per body row
  bool operator==(const MarkdownBlockRow&) const = default;
};

/// The rows for `text`, from the per-thread cache when it holds them.
std::vector<MarkdownBlockRow> markdownBlockRows(const QString& text);

class MarkdownBlocksModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by a MarkdownDocument")

 public:
  enum class Role { kind = Qt::UserRole + 1, level, html, code, language, items, header, rows };
  Q_ENUM(Role)

  explicit MarkdownBlocksModel(QObject* parent = nullptr);

  /// Replaces the rows by position: unchanged rows stay, changed rows get
  /// `dataChanged`, rows are added or removed at the end. A growing answer
  /// thus only touches its last blocks.
  void setRows(const std::vector<MarkdownBlockRow>& rows);

 private:
  Rows<MarkdownBlockRow> rows_;
};

class MarkdownDocument : public QObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(quorvane::desktop::MarkdownBlocksModel* blocks READ blocks CONSTANT)
  /// The answer is one paragraph (the most common answer): the view shows
  /// `singleHtml` in one text view and builds no block views.
  Q_PROPERTY(bool singleParagraph READ singleParagraph NOTIFY sourceChanged)
  /// That paragraph's inline HTML; empty unless `singleParagraph`.
  Q_PROPERTY(QString singleHtml READ singleHtml NOTIFY sourceChanged)

 public:
  explicit MarkdownDocument(QObject* parent = nullptr) : QObject(parent) {}

  QString source() const { return source_; }
  void setSource(const QString& text);
  MarkdownBlocksModel* blocks() { return &blocks_; }
  bool singleParagraph() const { return singleParagraph_; }
  QString singleHtml() const { return singleParagraph_ ? singleHtml_ : QString(); }

 Q_SIGNALS:
  void sourceChanged();

 private:
  QString source_;
  MarkdownBlocksModel blocks_;
  bool singleParagraph_ = false;
  QString singleHtml_;
};

}  // namespace quorvane::desktop
