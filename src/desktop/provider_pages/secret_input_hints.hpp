// The input-method hints of a field that holds a secret (an API key), for
// QML as `SecretHints.Field`: hidden text, treated as sensitive, and no
// prediction, so the input method neither shows nor learns it.
#pragma once

#include <QtCore/QObject>
#include <QtQml/qqmlregistration.h>

namespace quorvane::desktop::secrethints {
Q_NAMESPACE
QML_NAMED_ELEMENT(SecretHints)

enum Hint {
  Hidden = Qt::ImhHiddenText,
  Sensitive = Qt::ImhSensitiveData,
  NoPrediction = Qt::ImhNoPredictiveText,
  Field = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText,
};
Q_ENUM_NS(Hint)

}  // namespace quorvane::desktop::secrethints
