/*
 * Keeps one process-wide settings record behind a mutex; readers receive a copy, so a later
 * replacement cannot change values an operation has already taken.
 */
#include "environment/environment_settings.hpp"

#include <mutex>

namespace quorvane::EnvironmentSetup {

namespace {
std::mutex g_mu;
EnvironmentSettings g_settings;  // guarded by g_mu
}  // namespace

EnvironmentSettings environment_settings() {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_settings;
}

void set_environment_settings_for_testing(const EnvironmentSettings& settings) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_settings = settings;
}

}  // namespace quorvane::EnvironmentSetup
