// What the four provider pages share: the page's state around the store's
// answer (busy, the error line, the armed delete button, the edit sheet),
// and running its store calls off the GUI thread.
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

#include <cstdint>
#include <utility>

#include "base/result.hpp"
#include "provider_pages/provider_rows_model.hpp"
#include "state/background_calls.hpp"
#include "state/provider_backend.hpp"
#include "state/request_generation.hpp"

Q_MOC_INCLUDE("i18n/i18n.hpp")

namespace quorvane {

class I18n;

class ProviderPageCore : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(quorvane::ProviderBackend* providers MEMBER givenProviders_ REQUIRED)
  Q_PROPERTY(quorvane::desktop::BackgroundCalls* calls MEMBER givenCalls_ REQUIRED)
  Q_PROPERTY(quorvane::I18n* i18n MEMBER givenI18n_ REQUIRED)
  QML_ANONYMOUS
  Q_PROPERTY(bool loaded READ loaded NOTIFY infoChanged)
  Q_PROPERTY(QString configFile READ configFile NOTIFY infoChanged)
  Q_PROPERTY(bool fileExists READ fileExists NOTIFY infoChanged)
  Q_PROPERTY(quorvane::ProviderRowsModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  Q_PROPERTY(QString error READ error NOTIFY errorChanged)
  Q_PROPERTY(QString confirmId READ confirmId NOTIFY confirmIdChanged)
  Q_PROPERTY(bool sheetOpen READ sheetOpen NOTIFY sheetChanged)
  Q_PROPERTY(bool editingNew READ editingNew NOTIFY sheetChanged)

 public:
  explicit ProviderPageCore(QObject* parent = nullptr);

  /// For tests: the backend and calls to use (both must outlive the page).
  void setServices(ProviderBackend& backend, BackgroundCalls& calls, const I18n* i18n);

  void classBegin() override {}
  /// Attaches what QML gave it (its required properties).
  void componentComplete() override;

  virtual bool loaded() const = 0;
  virtual QString configFile() const = 0;
  virtual bool fileExists() const = 0;
  ProviderRowsModel* rows() { return &rows_; }
  bool busy() const { return pending_ > 0; }
  QString error() const { return error_; }
  QString confirmId() const { return confirmId_; }
  bool sheetOpen() const { return sheetOpen_; }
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

 protected:
  virtual void removeProvider(const QString& id) = 0;
  void setError(const QString& error);
  void setConfirmId(const QString& id);
  void openSheet(bool isNew);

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
  /// error line shows the store's message; the sheet stays.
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

  ProviderBackend* backend_ = nullptr;
  BackgroundCalls* calls_ = nullptr;
  const I18n* i18n_ = nullptr;
  ResultSlot infoSlot_;
  int pending_ = 0;
  QString error_;
  QString confirmId_;
  bool sheetOpen_ = false;
  bool editingNew_ = false;
};

}  // namespace quorvane
