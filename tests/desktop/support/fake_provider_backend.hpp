// A `ProviderBackend` that answers from scripted records, records every call
// (with the entries handed over), and can hold calls: while holding, each
// call waits on its thread until the test releases it, in any order. The
// scripted answers are read when a call is released. Thread-safe.
#pragma once

#include <QtCore/QStringList>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/provider_backend.hpp"

namespace quorvane::test {
using namespace quorvane::desktop;

class FakeProviderBackend final : public ProviderBackend {
 public:
  FakeProviderBackend();

  // --- Scripted answers (lock with `lock()` while calls may run) -------------
  OpenCodeProvidersInfo opencode;
  ClaudeProvidersInfo claude;
  CodexProvidersInfo codex;
  PiProvidersInfo pi;
  std::vector<ProviderCatalogEntry> catalog;
  ModelListResult fetchResult;
  /// When set, every write fails with this message.
  std::optional<std::string> failWith;

  // --- What was asked ------------------------------------------------------------
  std::vector<OpenCodeProviderEntry> openCodeSaved;
  std::vector<ClaudeProviderEntry> claudeSaved;
  std::vector<CodexProviderEntry> codexSaved;
  std::vector<PiProviderEntry> piSaved;
  /// One line per call: "codex.save key", "pi.activate id", "catalog", …
  QStringList calls() const;
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(mu_); }

  // --- Holding ----------------------------------------------------------------------
  void setHolding(bool holding);
  /// Waits until `count` calls have been held in all (false after the
  /// tests' wait limit).
  bool waitForHeld(int count);
  /// Lets the `index`-th held call (counting from 0) return.
  void release(int index);
  void releaseAll();
  /// Waits until `count` calls have returned in all (false after the
  /// tests' wait limit).
  bool waitForFinished(int count);

  OpenCodeProvidersInfo openCodeProviders() override;
  Result<OpenCodeProvidersInfo> saveOpenCodeProvider(const OpenCodeProviderEntry& entry) override;
  Result<OpenCodeProvidersInfo> deleteOpenCodeProvider(const std::string& id) override;
  ClaudeProvidersInfo claudeProvider() override;
  Result<ClaudeProvidersInfo> saveClaudeProvider(const ClaudeProviderEntry& entry) override;
  Result<ClaudeProvidersInfo> deleteClaudeProvider() override;
  CodexProvidersInfo codexProviders() override;
  Result<CodexProvidersInfo> saveCodexProvider(const CodexProviderEntry& entry) override;
  Result<CodexProvidersInfo> deleteCodexProvider(const std::string& id) override;
  Result<CodexProvidersInfo> activateCodexProvider(const std::string& id) override;
  PiProvidersInfo piProviders() override;
  Result<PiProvidersInfo> savePiProvider(const PiProviderEntry& entry) override;
  Result<PiProvidersInfo> deletePiProvider(const std::string& id) override;
  Result<PiProvidersInfo> activatePiProvider(const std::string& id,
                                             const std::optional<std::string>& model) override;
  ModelProvidersInfo modelProviders() override;
  Result<ModelProvidersInfo> saveModelProvider(const ModelProviderConfig& provider) override;
  Result<ModelProvidersInfo> deleteModelProvider(const std::string& id) override;
  Result<ModelProvidersInfo> switchModelProvider(const std::string& id, const std::string& agentId) override;
  Result<ModelProvidersInfo> setModelProxy(bool enabled, std::int64_t port) override;
  Result<ModelProvidersInfo> setModelFailover(bool enabled) override;
  std::vector<ProviderCatalogEntry> providerCatalog() override;
  ModelListResult fetchProviderModels(const std::string& providerId,
                                      const std::optional<std::string>& apiKey) override;

 private:
  /// Records the call and waits while it is held; returns with `mu_` held.
  std::unique_lock<std::mutex> enter(const QString& call);
  void leave(std::unique_lock<std::mutex>& held);
  template <typename Info>
  Result<Info> writeAnswer(const Info& info) const {
    if (failWith) return Result<Info>::error(*failWith);
    return info;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  QStringList calls_;          // guarded by mu_
  bool holding_ = false;       // guarded by mu_
  std::vector<bool> released_; // guarded by mu_; one per held call
  int finished_ = 0;           // guarded by mu_
  ModelProvidersInfo modelProviders_;
};

}  // namespace quorvane::test
