// A LAN side that keeps the Bonjour advertisement's running flag beside the
// agent service's real LAN side, for the desktop's status snapshot. The LAN
// side advertises exactly when its HTTP server came up (it then records the
// port in the session record), until the stop sequence withdraws it.
//
// Used from the agent service's thread like any `ServiceLanSide`; the flag
// may be read from any thread (release/acquire: a true value is seen only
// after the advertisement was requested).
#pragma once

#include <atomic>
#include <memory>

#include "service/agent_service.hpp"

namespace quorvane {

class AdvertisingFlagLanSide final : public ServiceLanSide {
 public:
  AdvertisingFlagLanSide(std::shared_ptr<ServiceLanSide> inner, std::shared_ptr<std::atomic<bool>> advertising)
      : inner_(std::move(inner)), advertising_(std::move(advertising)) {}

  void start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) override;
  void stop_advertising() override;
  void stop_listener() override;

 private:
  std::shared_ptr<ServiceLanSide> inner_;
  std::shared_ptr<std::atomic<bool>> advertising_;
};

}  // namespace quorvane
