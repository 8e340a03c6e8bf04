#include "app/link_opener.hpp"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace quorvane::desktop {

Q_LOGGING_CATEGORY(lcLinks, "quorvane.desktop.links")

bool LinkOpener::isOpenable(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return false;
}

bool LinkOpener::canOpen(const QString& url) const { return isOpenable(QUrl(url.trimmed(), QUrl::StrictMode)); }

bool LinkOpener::open(const QString& text) {
  const QUrl url(text.trimmed(), QUrl::StrictMode);
  if (!isOpenable(url)) {
    // The scheme only: the rest of a refused link may carry anything.
    qCInfo(lcLinks) << "refused to open a link with scheme" << url.scheme().left(32);
    return false;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace quorvane::desktop
