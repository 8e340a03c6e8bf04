#include "background_calls.hpp"

#include <QLoggingCategory>

namespace quorvane::desktop {

Q_LOGGING_CATEGORY(lcBackground, "quorvane.desktop.state")

QtPoolCalls::QtPoolCalls() { pool_.setExpiryTimeout(30000); }

QtPoolCalls::~QtPoolCalls() { pool_.waitForDone(); }

void QtPoolCalls::run(std::function<void()> job) { pool_.start(std::move(job)); }

void detail::logDroppedJob(const char* what) { qCWarning(lcBackground) << "background call failed:" << what; }

}  // namespace quorvane::desktop
