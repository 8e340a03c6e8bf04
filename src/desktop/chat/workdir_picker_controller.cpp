/*
 * Browses folders in the background and binds the chosen one through the store. `opened`, `enter`
 * and `goUp` all lead to `enterPath`, whose answer arrives later and either replaces the listing
 * or sets an error. `pick`, `clear` and `commitManual` all end in `pickPath`, which leaves the
 * listing alone. `attach` has to come first, since without a backend and background calls no
 * folder is read. The recent folders are rebuilt at attach and whenever the store's conversations
 * change.
 */
#include "workdir_picker_controller.hpp"

#include "state/background_calls.hpp"
#include "state/derived_values.hpp"
#include "state/error_text.hpp"
#include "state/desktop_app_state.hpp"
#include "state/desktop_backend.hpp"

namespace quorvane::desktop {

// --- FolderRowsModel ------------------------------------------------------------

namespace {

using Role = FolderRowsModel::Role;

const RowRole<FolderBrowser::EntryInfo> kFolderRoles[] = {
    field<&FolderBrowser::EntryInfo::name>(Role::name, "name"),
    field<&FolderBrowser::EntryInfo::absolute_path>(Role::absolutePath, "absolutePath"),
};

}  // namespace

FolderRowsModel::FolderRowsModel(QObject* parent) : RowListModel(parent), rows_(*this, kFolderRoles) {}

void FolderRowsModel::setEntries(const std::vector<FolderBrowser::EntryInfo>& entries) {
  std::vector<FolderBrowser::EntryInfo> visible;
  for (const FolderBrowser::EntryInfo& e : entries) {
    if (!e.hidden) visible.push_back(e);
  }
  rows_.setAll(std::move(visible));
}

// --- WorkdirPickerController ----------------------------------------------------

WorkdirPickerController::WorkdirPickerController(QObject* parent) : QObject(parent), dirs_(this) {}

void WorkdirPickerController::componentComplete() {
  attach(givenBackend_, givenCalls_, givenStore_);
}

void WorkdirPickerController::attach(DesktopBackend* backend, BackgroundCalls* calls, DesktopAppState* store) {
  backend_ = backend;
  calls_ = calls;
  store_ = store;
  if (store_ != nullptr) {
    connect(store_, &DesktopAppState::conversationsChanged, this, &WorkdirPickerController::refreshRecent);
  }
  // Runs with a null store too, which empties the recent folders.
  refreshRecent();
}

void WorkdirPickerController::opened() {
  if (backend_ == nullptr || calls_ == nullptr) return;
  if (!roots_ && !rootsRequested_) {
    // Set before the call goes out, so reopening the popup while the answer is pending does not
    // start a second read.
    rootsRequested_ = true;
    // The background work captures this pointer instead of `this`, so it reads no member of the
    // controller.
    DesktopBackend* b = backend_;
    offMain(*calls_, this, detail::orNothing([b] { return b->browseRoots(); }),
            [this](std::optional<FolderBrowser::RootsInfo> roots) {
              // Roots that could not be read are asked for at the next opening.
              if (!roots) {
                rootsRequested_ = false;
                return;
              }
              roots_ = std::move(*roots);
              Q_EMIT rootsChanged();
            });
  }
  // An earlier listing is kept when the popup reopens, and a request still under way is not
  // overtaken by the start folder.
  if (!listing_ && !busy_) {
    // The chat's folder, else the home folder (the browser's default).
    std::optional<std::string> start;
    if (store_ != nullptr) start = effectiveWorkdir(store_->snapshot());
    enterPath(std::move(start));
  }
}

void WorkdirPickerController::enter(const QString& path) {
  // An empty path is turned into no path, which makes the browser use its default.
  enterPath(path.isEmpty() ? std::nullopt : std::optional<std::string>(path.toStdString()));
}

void WorkdirPickerController::goUp() {
  // `canGoUp` has checked both the listing and its parent, so the two dereferences are valid. It
  // also refuses while busy, when the parent would come from a listing about to be replaced.
  if (canGoUp()) enterPath(*listing_->parent_path);
}

void WorkdirPickerController::enterPath(std::optional<std::string> path) {
  if (backend_ == nullptr || calls_ == nullptr) return;
  setBusy(true);
  // An earlier failure's message must not stay beside a new attempt.
  setBrowseError(std::nullopt);
  DesktopBackend* b = backend_;
  // Only the newest listing counts; an older one's answer is dropped. One
  // that throws ends like a refused one: its error shows, the picker is
  // free again.
  const std::uint64_t ticket = listingSlot_.begin();
  offMain(*calls_, this, detail::orNothing([b, path] { return b->browseFolder(path); }),
          [this, ticket](std::optional<Expected<FolderBrowser::BrowseResult, FolderBrowser::BrowseError>> result) {
            // If A and then B are requested, A's late answer stops here. It must not clear the
            // busy state either, because B is still running and will do that itself.
            if (!listingSlot_.isCurrent(ticket)) return;
            // There are three outcomes: no result means the call threw, a value is a listing, and
            // an error is a refusal with its own message. Both failures keep the old listing.
            if (!result) {
              setBrowseError(callFailedText());
            } else if (*result) {
              // Path and rows are both replaced before the signal, so its handlers never see the
              // path of one folder with the rows of another.
              listing_ = std::move(**result);
              dirs_.setEntries(listing_->entries);
              Q_EMIT listingChanged();
            } else {
              setBrowseError(std::string(FolderBrowser::message(result->error())));
            }
            // Comes last for every current outcome. It signals `listingChanged` again because
            // `canGoUp` stays false until busy is cleared.
            setBusy(false);
          });
}

void WorkdirPickerController::pick(const QString& path) { pickPath(path.toStdString()); }

void WorkdirPickerController::clear() { pickPath(std::nullopt); }

void WorkdirPickerController::pickPath(const std::optional<std::string>& path) {
  if (store_ != nullptr) store_->setWorkdirTo(path);
  // Emitted without a store too, so the popup closes either way.
  Q_EMIT picked();
}

void WorkdirPickerController::commitManual() {
  const QString trimmed = manualPath_.trimmed();
  if (trimmed.isEmpty()) return;
  // Empties the field before binding; `trimmed` is its own string and keeps the path.
  setManualPath(QString());
  pick(trimmed);
}

bool WorkdirPickerController::canCommitManual() const {
  for (QChar c : manualPath_) {
    if (c != u' ' && c != u'\t') return true;
  }
  return false;
}

void WorkdirPickerController::setManualPath(const QString& path) {
  if (path == manualPath_) return;
  manualPath_ = path;
  Q_EMIT manualPathChanged();
}

QString WorkdirPickerController::pathLabel(const QString& path) const {
  // The qualifier is needed to reach the free function, as the plain name would find this method.
  return QString::fromStdString(desktop::pathLabel(path.toStdString()));
}

QString WorkdirPickerController::homeDir() const {
  return roots_ ? QString::fromStdString(roots_->home_dir) : QString();
}

QStringList WorkdirPickerController::drives() const {
  QStringList out;
  if (roots_) {
    for (const std::string& drive : roots_->drives) out << QString::fromStdString(drive);
  }
  return out;
}

QString WorkdirPickerController::listingPath() const {
  return listing_ ? QString::fromStdString(listing_->path) : QString();
}

void WorkdirPickerController::setBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  Q_EMIT busyChanged();
  Q_EMIT listingChanged();  // the up button waits for the listing
}

void WorkdirPickerController::setBrowseError(std::optional<std::string> error) {
  if (error == browseError_) return;
  browseError_ = std::move(error);
  Q_EMIT browseErrorChanged();
}

void WorkdirPickerController::refreshRecent() {
  QStringList recent;
  if (store_ != nullptr) {
    for (const std::string& dir : desktop::recentDirs(store_->snapshot())) {
      if (recent.size() == kRecentShown) break;
      recent << QString::fromStdString(dir);
    }
  }
  // Many conversation changes leave the folders as they were, and those send no signal.
  if (recent == recentDirs_) return;
  recentDirs_ = recent;
  Q_EMIT recentDirsChanged();
}

}  // namespace quorvane::desktop
