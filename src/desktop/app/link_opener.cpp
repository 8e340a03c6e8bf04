#include "app/link_opener.hpp"

#include <QDesktopServices>
#include <QLoggingCategory>

#include "chat/markdown_html.hpp"

namespace quorvane::desktop {

Q_LOGGING_CATEGORY(lcLinks, "quorvane.desktop.links")

bool LinkOpener::isOpenable(const QString& url) { return isOpenableMarkdownUrl(url.trimmed().toStdString()); }

bool LinkOpener::open(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  // Qt's own reading must agree on what is opened: a valid URL of the same
  // scheme, with a host for the web.
  const QString scheme = url.scheme().toLower();
  const bool web = scheme == QLatin1String("http") || scheme == QLatin1String("https");
  if (!isOpenable(text) || !url.isValid() || (web && url.host().isEmpty()) ||
      (!web && scheme != QLatin1String("mailto"))) {
    // The scheme only: the rest of a refused link may carry anything.
    qCInfo(lcLinks) << "refused to open a link with scheme" << url.scheme().left(32);
    return false;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace quorvane::desktop
