// What the four provider pages share: the page's state around the store's
// answer (loaded, the file's path and presence, busy, the error line, the
// armed delete button, the edit sheet), running its store calls off the GUI
// thread and storing their answers, and opening the sheet on an entry.
//
// Every store call runs through `offMain`; its answer comes back on the GUI
// thread and is dropped when the page is gone. The page's picture of the
// file (`info` in the subclasses) is one slot: an answer is applied only when
// no newer load or write of this page started after it, so a slow load never
// undoes a newer save. The outcome of a write (the sheet closing, the error
// line) is applied whenever its answer arrives. `busy` is true while any
// write of the page runs.
//
// Created by QML (what it uses as required properties) or by a test
// (`setServices`). GUI thread only.
#pragma once

#include <QtCore/QObject>
#include <QtQml/QQmlParserStatus>
#include <QtQml/qqmlregistration.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"
#include "provider_pages/provider_rows_model.hpp"
#include "state/background_calls.hpp"
#include "state/provider_backend.hpp"
#include "state/request_generation.hpp"

Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane::desktop {

class I18n;

class ProviderPageCore : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::desktop::ProviderBackend* providers MEMBER givenProviders_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ELEMENT
  QML_UNCREATABLE("The base of the provider pages")
  Q_PROPERTY(bool loaded READ loaded NOTIFY infoChanged)
  Q_PROPERTY(QString configFile READ configFile NOTIFY infoChanged)
  Q_PROPERTY(bool fileExists READ fileExists NOTIFY infoChanged)
  Q_PROPERTY(quorvane::desktop::ProviderRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString confirmId READ confirmId NOTIFY confirmIdChanged)
  Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetChanged)
  Q_PROPERTY(QString sheetError READ sheetError NOTIFY sheetErrorChanged)
  Q_PROPERTY(bool editingNew READ editingNew NOTIFY sheetChanged)

 public:
  explicit ProviderPageCore(QObject* parent = nullptr);

  /// For tests: the backend and calls to use (both must outlive the page).
  void setServices(ProviderBackend& backend, BackgroundCalls& calls, const I18n* i18n);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;

  /// A store answer has arrived.
  bool loaded() const { return loaded_; }
  /// The agent's file as the last answer named it; empty before one.
  QString configFile() const { return configFile_; }
  /// False only when the last answer found no file.
  bool fileExists() const { return fileExists_; }
  ProviderRowsModel* rows() { return &rows_; }
  bool busy() const { return pending_ > 0; }
  QString error() const { return error_; }
  QString confirmId() const { return confirmId_; }
  bool sheetOpen() const { return sheetOpen_; }
  /// The store's message for a save refused while the sheet is open, shown
  /// in the sheet (the page's error line shows it too); empty again when the
  /// sheet closes or opens.
  QString sheetError() const { return sheetError_; }
  bool editingNew() const { return editingNew_; }

  ProviderBackend* backend() const { return backend_; }
  BackgroundCalls* calls() const { return calls_; }
  const I18n* i18n() const { return i18n_; }

  /// Reads the agent's file; the answer replaces the page's picture.
  Q_INVOKABLE virtual void reload() = 0;
  /// Opens the sheet on a new, empty entry.
  Q_INVOKABLE virtual void openNew() = 0;
  /// Opens the sheet on the listed entry `id`; an unknown id does nothing.
  Q_INVOKABLE virtual void openEdit(const QString& id) = 0;
  /// Closes the sheet without saving.
  Q_INVOKABLE void closeSheet();
  /// First click of a row's delete button: arms that row (one at a time).
  Q_INVOKABLE void askDelete(const QString& id);
  /// Second click: disarms and deletes.
  Q_INVOKABLE void confirmDelete(const QString& id);
  /// Makes the provider the active or default one (Codex, pi).
  Q_INVOKABLE virtual void activate(const QString& id) { Q_UNUSED(id); }

 Q_SIGNALS:
  void infoChanged();
  void busyChanged();
  void errorChanged();
  void confirmIdChanged();
  void sheetChanged();
  void sheetErrorChanged();

 protected:
  virtual void removeProvider(const QString& id) = 0;
  void setError(const QString& error);
  void setConfirmId(const QString& id);
  void openSheet(bool isNew);
  /// The page's own view of a newly stored answer (its rows); called before
  /// `infoChanged`.
  virtual void showInfo() {}

  /// Stores the store's answer `next` (a `…ProvidersInfo`) in `info`: the
  /// file's path and presence, then `showInfo`, then `infoChanged`.
  template <typename Info>
  void adopt(std::optional<Info>& info, Info next) {
    loaded_ = true;
    configFile_ = QString::fromStdString(next.config_file);
    fileExists_ = next.exists;
    info = std::move(next);
    showInfo();
    Q_EMIT infoChanged();
  }

  /// Reads with `call(backend)`; the answer goes to `info` (see `load`).
  template <typename Info, typename Call>
  void loadInto(std::optional<Info>& info, Call call) {
    load(call, [this, &info](Info next) { adopt(info, std::move(next)); });
  }

  /// Writes with `call(backend)`; the answer goes to `info` (see `write`).
  template <typename Info, typename Call>
  void writeInto(std::optional<Info>& info, Call call, bool isSave) {
    write(call, [this, &info](Info next) { adopt(info, std::move(next)); }, isSave);
  }

  /// Opens the sheet on `blank`, a new entry; not while busy.
  template <typename Entry>
  void openBlank(std::optional<Entry>& editing, Entry blank) {
    if (busy()) return;
    editing = std::move(blank);
    openSheet(true);
  }

  /// Opens the sheet on the entry of `info->providers` whose id is `id`;
  /// nothing before a load, while busy or for an unknown id.
  template <typename Info, typename Entry>
  void openListed(const std::optional<Info>& info, std::optional<Entry>& editing, const QString& id) {
    if (busy() || !info) return;
    const std::string key = id.toStdString();
    const auto found = std::find_if(info->providers.begin(), info->providers.end(),
                                    [&](const Entry& e) { return e.id == key; });
    if (found == info->providers.end()) return;
    editing = *found;
    openSheet(editing->id.empty());
  }

  /// Runs `call(backend)` off the GUI thread; `apply(info)` when the answer
  /// is still the page's newest.
  template <typename Call, typename Apply>
  void load(Call call, Apply apply) {
    if (backend_ == nullptr) return;
    ProviderBackend* backend = backend_;
    offMainNewest(*calls_, this, infoSlot_, [backend, call]() { return call(*backend); }, apply);
  }

  /// Runs the write `call(backend)` (a `Result<Info>`) off the GUI thread
  /// with `busy` up. Success: `apply(info)` when still the newest answer; a
  /// save also closes the sheet and clears the error line. Failure: the
  /// error line shows the store's message; the sheet stays, and a refused
  /// save shows the message in it too.
  template <typename Call, typename Apply>
  void write(Call call, Apply apply, bool isSave) {
    if (backend_ == nullptr) return;
    const std::uint64_t ticket = infoSlot_.begin();
    setPending(pending_ + 1);
    ProviderBackend* backend = backend_;
    offMain(*calls_, this, [backend, call]() { return call(*backend); },
            [this, ticket, apply, isSave](auto result) {
              if (result) {
                if (infoSlot_.isCurrent(ticket)) apply(std::move(*result));
                if (isSave) {
                  closeSheet();
                  setError({});
                }
              } else {
                setError(QString::fromStdString(result.message()));
                if (isSave && sheetOpen_) setSheetError(error_);
              }
              setPending(pending_ - 1);
            });
  }

  ProviderRowsModel rows_;

 private:
  // What QML set (the required properties), attached in componentComplete.
  ProviderBackend* givenProviders_ = nullptr;
  BackgroundCalls* givenCalls_ = nullptr;
  I18n* givenI18n_ = nullptr;

  void setPending(int pending);
  void setSheetError(const QString& error);

  ProviderBackend* backend_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  const I18n* i18n_ = nullptr;
  ResultSlot infoSlot_;
  bool loaded_ = false;
  QString configFile_;
  bool fileExists_ = true;
  int pending_ = 0;
  QString error_;
  QString confirmId_;
  bool sheetOpen_ = false;
  QString sheetError_;
  bool editingNew_ = false;
};

}  // namespace quorvane::desktop
