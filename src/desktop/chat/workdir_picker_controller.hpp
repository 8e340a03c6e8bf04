// The working-folder picker's logic: the home folder and drives, the folder
// listing being browsed, the typed path, and binding or clearing the chat's
// folder through the store. Listings are read off the GUI thread; when
// several are under way (quick clicks), only the newest request's answer is
// applied. A failed listing leaves the previous one in place and shows the
// browser's message. Browsing never changes the working folder; only
// `pick`, `clear` and `commitManual` do, and each reports `picked()` so the
// popup closes.
//
// Created in QML with the backend, the background calls and the store as
// required properties, attached in `componentComplete`. GUI thread only.
#pragma once

#include <QtCore/QStringList>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/folder_browser.hpp"
#include "state/request_generation.hpp"
#include "state/row_list_model.hpp"

Q_MOC_INCLUDE("state/desktop_backend.hpp")
Q_MOC_INCLUDE("state/background_calls.hpp")
Q_MOC_INCLUDE("state/desktop_app_state.hpp")

namespace quorvane::desktop {

class BackgroundCalls;
class DesktopAppState;
class DesktopBackend;

/// The listed folder's visible (not hidden) sub-folders, in listing order.
class FolderRowsModel : public quorvane::desktop::RowListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("owned by the picker's controller")

 public:
  enum class Role { name = Qt::UserRole + 1, absolutePath };
  Q_ENUM(Role)

  explicit FolderRowsModel(QObject* parent = nullptr);

  /// Keeps the entries that are not hidden.
  void setEntries(const std::vector<FolderBrowser::EntryInfo>& entries);
  const std::vector<FolderBrowser::EntryInfo>& entries() const { return rows_.all(); }

 private:
  Rows<FolderBrowser::EntryInfo> rows_;
};

class WorkdirPickerController : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::DesktopBackend* backend MEMBER givenBackend_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::DesktopAppState* store MEMBER givenStore_ REQUIRED)
  QML_ELEMENT
  Q_PROPERTY(bool hasRoots READ hasRoots NOTIFY rootsChanged)
  Q_PROPERTY(QString homeDir READ homeDir NOTIFY rootsChanged)
  Q_PROPERTY(QStringList drives READ drives NOTIFY rootsChanged)
  Q_PROPERTY(bool hasListing READ hasListing NOTIFY listingChanged)
  Q_PROPERTY(QString listingPath READ listingPath NOTIFY listingChanged)
  Q_PROPERTY(bool canGoUp READ canGoUp NOTIFY listingChanged)
  Q_PROPERTY(quorvane::desktop::FolderRowsModel* dirs READ dirs CONSTANT)
  Q_PROPERTY(bool hasBrowseError READ hasBrowseError NOTIFY browseErrorChanged)
  Q_PROPERTY(QString browseError READ browseErrorText NOTIFY browseErrorChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString manualPath READ manualPath WRITE setManualPath NOTIFY manualPathChanged)
  Q_PROPERTY(bool canCommitManual READ canCommitManual NOTIFY manualPathChanged)
  Q_PROPERTY(QStringList recentDirs READ recentDirs NOTIFY recentDirsChanged)

 public:
  /// Recent folders offered, at most.
  static constexpr int kRecentShown = 6;

  explicit WorkdirPickerController(QObject* parent = nullptr);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;
  /// Uses these from now on (they outlive this object).
  void attach(DesktopBackend* backend, BackgroundCalls* calls, DesktopAppState* store);

  /// The popup opened: reads the roots once, and lists the working folder
  /// (else the home folder) when nothing was listed yet.
  Q_INVOKABLE void opened();
  /// Lists `path` ("" means the home folder).
  Q_INVOKABLE void enter(const QString& path);
  Q_INVOKABLE void goUp();
  /// Binds `path` to the chat (the store decides: open conversation or draft).
  Q_INVOKABLE void pick(const QString& path);
  /// Unbinds the chat's folder.
  Q_INVOKABLE void clear();
  /// Binds the typed path, trimmed; a blank text does nothing.
  Q_INVOKABLE void commitManual();
  /// The last segment of a folder path (see `pathLabel`).
  Q_INVOKABLE QString pathLabel(const QString& path) const;

  bool hasRoots() const { return roots_.has_value(); }
  QString homeDir() const;
  QStringList drives() const;
  bool hasListing() const { return listing_.has_value(); }
  QString listingPath() const;
  bool canGoUp() const { return listing_ && listing_->parent_path && !busy_; }
  FolderRowsModel* dirs() { return &dirs_; }
  bool hasBrowseError() const { return browseError_.has_value(); }
  QString browseErrorText() const { return QString::fromStdString(browseError_.value_or("")); }
  bool busy() const { return busy_; }
  QString manualPath() const { return manualPath_; }
  void setManualPath(const QString& path);
  bool canCommitManual() const;
  QStringList recentDirs() const { return recentDirs_; }
  const std::optional<FolderBrowser::BrowseResult>& listing() const { return listing_; }

 Q_SIGNALS:
  void rootsChanged();
  void listingChanged();
  void browseErrorChanged();
  void busyChanged();
  void manualPathChanged();
  void recentDirsChanged();
  /// A folder was bound or cleared: the popup closes.
  void picked();

 private:
  // What QML set (the required properties), attached in componentComplete.
  DesktopBackend* givenBackend_ = nullptr;
  BackgroundCalls* givenCalls_ = nullptr;
  DesktopAppState* givenStore_ = nullptr;

  void enterPath(std::optional<std::string> path);
  void pickPath(const std::optional<std::string>& path);
  void setBusy(bool busy);
  void setBrowseError(std::optional<std::string> error);
  void refreshRecent();

  DesktopBackend* backend_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  DesktopAppState* store_ = nullptr;
  std::optional<FolderBrowser::RootsInfo> roots_;
  bool rootsRequested_ = false;
  std::optional<FolderBrowser::BrowseResult> listing_;
  std::optional<std::string> browseError_;
  bool busy_ = false;
  QString manualPath_;
  QStringList recentDirs_;
  FolderRowsModel dirs_;
  ResultSlot listingSlot_;
};

}  // namespace quorvane::desktop
