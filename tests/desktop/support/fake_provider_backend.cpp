/*
 * Answers provider calls from records that the test scripts, so no real store is read or written
 * by them. Each call passes through `enter`, which logs one line and, while holding is on, parks
 * the calling thread on a ticket of its own. It comes back with `mu_` held; the method then copies
 * its answer and `leave` counts the call and unlocks. One mutex and one condition variable serve
 * the parked calls and the waiting test alike. A test turns holding on before the calls start,
 * waits until they are held, then releases them by index.
 */
#include "desktop/support/fake_provider_backend.hpp"

#include <chrono>

#include "desktop/support/wait_limit.hpp"

namespace quorvane::test {
using namespace quorvane::desktop;

// Assigning a whole new record to `opencode`, `codex` or `pi` in a test also drops the option
// table filled in here.
FakeProviderBackend::FakeProviderBackend() : catalog(ProviderCatalog::all()) {
  // The real stores always answer with their option tables.
  opencode.npm_packages = OpenCodeProviderConfigStore::npm_packages();
  codex.wire_apis = CodexProviderConfigStore::wire_apis();
  pi.apis = PiProviderConfigStore::apis();
  pi.shipped_providers = PiProviderConfigStore::always_shipped_providers();
}

QStringList FakeProviderBackend::calls() const {
  std::lock_guard<std::mutex> guard(mu_);
  return calls_;
}

// Turning holding off frees nobody: a parked call waits for its own flag in `released_`, not for
// `holding_`.
void FakeProviderBackend::setHolding(bool holding) {
  std::lock_guard<std::mutex> guard(mu_);
  holding_ = holding;
}

// `released_` never shrinks, so calls already released still count: after two held calls and one
// release, a wait for 2 succeeds at once.
bool FakeProviderBackend::waitForHeld(int count) {
  std::unique_lock<std::mutex> held(mu_);
  return cv_.wait_for(held, desktop_test::waitLimit(),
                      [&] { return static_cast<int>(released_.size()) >= count; });
}

void FakeProviderBackend::release(int index) {
  std::lock_guard<std::mutex> guard(mu_);
  // `at` throws for an index that no held call has yet, so wait for `index + 1` held calls first.
  released_.at(static_cast<size_t>(index)) = true;
  // Parked calls and test waits share `cv_`; waking just one thread could pick one whose condition
  // is still false and leave the released call asleep.
  cv_.notify_all();
}

void FakeProviderBackend::releaseAll() {
  std::lock_guard<std::mutex> guard(mu_);
  for (size_t i = 0; i < released_.size(); ++i) released_[i] = true;
  holding_ = false;
  cv_.notify_all();
}

// The count rises in `leave`, just before the method returns, and includes calls that were never
// held.
bool FakeProviderBackend::waitForFinished(int count) {
  std::unique_lock<std::mutex> held(mu_);
  return cv_.wait_for(held, desktop_test::waitLimit(), [&] { return finished_ >= count; });
}

std::unique_lock<std::mutex> FakeProviderBackend::enter(const QString& call) {
  std::unique_lock<std::mutex> held(mu_);
  calls_ << call;
  if (holding_) {
    // The ticket is the index that `release` takes, 0 for the first held call. It stays valid when
    // later calls make the vector grow.
    const size_t ticket = released_.size();
    released_.push_back(false);
    cv_.notify_all();
    // Waiting gives up `mu_`, so other calls can enter and the test can change the script
    // meanwhile.
    cv_.wait(held, [&] { return released_[ticket]; });
  }
  return held;
}

void FakeProviderBackend::leave(std::unique_lock<std::mutex>& held) {
  ++finished_;
  cv_.notify_all();
  held.unlock();
}

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

// Needs a local lock named `held`. The answer is copied before `leave` unlocks, because the
// scripted records may change right after.
#define FAKE_ANSWER(expr)          \
  auto answer = (expr);            \
  leave(held);                     \
  return answer

OpenCodeProvidersInfo FakeProviderBackend::openCodeProviders() {
  auto held = enter("opencode.list");
  FAKE_ANSWER(opencode);
}
Result<OpenCodeProvidersInfo> FakeProviderBackend::saveOpenCodeProvider(const OpenCodeProviderEntry& entry) {
  auto held = enter("opencode.save " + q(entry.id));
  // Stored only after the release: while the call is held, its line is in `calls()` but its entry
  // is not here yet. A save that fails through `failWith` is stored too.
  openCodeSaved.push_back(entry);
  FAKE_ANSWER(writeAnswer(opencode));
}
Result<OpenCodeProvidersInfo> FakeProviderBackend::deleteOpenCodeProvider(const std::string& id) {
  auto held = enter("opencode.delete " + q(id));
  FAKE_ANSWER(writeAnswer(opencode));
}
ClaudeProvidersInfo FakeProviderBackend::claudeProvider() {
  auto held = enter("claude.get");
  FAKE_ANSWER(claude);
}
Result<ClaudeProvidersInfo> FakeProviderBackend::saveClaudeProvider(const ClaudeProviderEntry& entry) {
  auto held = enter("claude.save " + q(entry.base_url));
  claudeSaved.push_back(entry);
  FAKE_ANSWER(writeAnswer(claude));
}
Result<ClaudeProvidersInfo> FakeProviderBackend::deleteClaudeProvider() {
  auto held = enter("claude.delete");
  FAKE_ANSWER(writeAnswer(claude));
}
CodexProvidersInfo FakeProviderBackend::codexProviders() {
  auto held = enter("codex.list");
  FAKE_ANSWER(codex);
}
Result<CodexProvidersInfo> FakeProviderBackend::saveCodexProvider(const CodexProviderEntry& entry) {
  auto held = enter("codex.save " + q(entry.id));
  codexSaved.push_back(entry);
  FAKE_ANSWER(writeAnswer(codex));
}
Result<CodexProvidersInfo> FakeProviderBackend::deleteCodexProvider(const std::string& id) {
  auto held = enter("codex.delete " + q(id));
  FAKE_ANSWER(writeAnswer(codex));
}
Result<CodexProvidersInfo> FakeProviderBackend::activateCodexProvider(const std::string& id) {
  auto held = enter("codex.activate " + q(id));
  FAKE_ANSWER(writeAnswer(codex));
}
PiProvidersInfo FakeProviderBackend::piProviders() {
  auto held = enter("pi.list");
  FAKE_ANSWER(pi);
}
Result<PiProvidersInfo> FakeProviderBackend::savePiProvider(const PiProviderEntry& entry) {
  auto held = enter("pi.save " + q(entry.id));
  piSaved.push_back(entry);
  FAKE_ANSWER(writeAnswer(pi));
}
Result<PiProvidersInfo> FakeProviderBackend::deletePiProvider(const std::string& id) {
  auto held = enter("pi.delete " + q(id));
  FAKE_ANSWER(writeAnswer(pi));
}
Result<PiProvidersInfo> FakeProviderBackend::activatePiProvider(const std::string& id,
                                                                const std::optional<std::string>& model) {
  // Gives "pi.activate p1 m1" with a model and "pi.activate p1" without one.
  auto held = enter("pi.activate " + q(id) + (model ? " " + q(*model) : QString()));
  FAKE_ANSWER(writeAnswer(pi));
}
ModelProvidersInfo FakeProviderBackend::modelProviders() {
  auto held = enter("model.list");
  FAKE_ANSWER(modelProviders_);
}
Result<ModelProvidersInfo> FakeProviderBackend::saveModelProvider(const ModelProviderConfig&) {
  auto held = enter("model.save");
  FAKE_ANSWER(writeAnswer(modelProviders_));
}
Result<ModelProvidersInfo> FakeProviderBackend::deleteModelProvider(const std::string& id) {
  auto held = enter("model.delete " + q(id));
  FAKE_ANSWER(writeAnswer(modelProviders_));
}
Result<ModelProvidersInfo> FakeProviderBackend::switchModelProvider(const std::string& id, const std::string& agentId) {
  auto held = enter("model.switch " + q(id) + " " + q(agentId));
  FAKE_ANSWER(writeAnswer(modelProviders_));
}
Result<ModelProvidersInfo> FakeProviderBackend::setModelProxy(bool enabled, std::int64_t port) {
  // The flag is written as a number, as in "model.proxy 1 8080".
  auto held = enter(QStringLiteral("model.proxy %1 %2").arg(enabled).arg(port));
  FAKE_ANSWER(writeAnswer(modelProviders_));
}
Result<ModelProvidersInfo> FakeProviderBackend::setModelFailover(bool enabled) {
  auto held = enter(QStringLiteral("model.failover %1").arg(enabled));
  FAKE_ANSWER(writeAnswer(modelProviders_));
}
std::vector<ProviderCatalogEntry> FakeProviderBackend::providerCatalog() {
  auto held = enter("catalog");
  FAKE_ANSWER(catalog);
}
ModelListResult FakeProviderBackend::fetchProviderModels(const std::string& providerId,
                                                         const std::optional<std::string>&) {
  // The key itself is never recorded.
  auto held = enter("fetch " + q(providerId));
  // `failWith` has no effect here; a failed fetch has to be scripted in `fetchResult` itself.
  FAKE_ANSWER(fetchResult);
}

#undef FAKE_ANSWER

}  // namespace quorvane::test
