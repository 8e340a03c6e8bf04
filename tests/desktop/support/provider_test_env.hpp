// What the provider page and form tests share: a real I18n in English, the
// recording fake backend, manual background calls, and a small preset
// catalog with known values.
#pragma once

#include <QtCore/QCoreApplication>

#include "desktop/support/desktop_test_env.hpp"
#include "desktop/support/drain.hpp"
#include "desktop/support/fake_provider_backend.hpp"
#include "desktop/support/manual_background_calls.hpp"
#include "i18n/i18n.hpp"
#include "provider_pages/provider_page_core.hpp"

namespace quorvane::test {
using namespace quorvane::desktop;

/// "acme" (cn_official, display name "Acme Cloud", every endpoint filled,
/// two models), "bolt" (official, no display name, endpoints without tool
/// settings, one model) and "custom" (custom, nothing but its names).
std::vector<ProviderCatalogEntry> testCatalog();

struct ProviderTestEnv {
  DesktopTestServices services;
  FakeProviderBackend backend;
  desktop::test::ManualBackgroundCalls calls;

  ProviderTestEnv() {
    services.i18n().setLangMode(I18n::LangMode::En);
    backend.catalog = testCatalog();
  }
  void attach(ProviderPageCore& page) { page.setServices(backend, calls, &services.i18n()); }
  /// Runs every queued call and delivers every answer, until nothing is left.
  void drain() { desktop::test::drain(calls); }
  /// Runs the `index`-th queued call and delivers its answer.
  void runAt(int index) {
    calls.runAt(index);
    QCoreApplication::sendPostedEvents();
  }
};

}  // namespace quorvane::test
