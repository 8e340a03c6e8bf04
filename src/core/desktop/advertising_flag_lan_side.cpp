/*
 * Forwards each call to the wrapped LAN side first, then updates the shared flag.
 */
#include "desktop/advertising_flag_lan_side.hpp"

namespace quorvane {

void AdvertisingFlagLanSide::start(SessionInfo& record, const std::function<void(const SessionInfo&)>& save) {
  // Read before the inner start, which may set the port; one already present leaves the flag
  // false.
  bool had_port = record.http_port.has_value();
  inner_->start(record, save);
  advertising_->store(!had_port && record.http_port.has_value(), std::memory_order_release);
}

void AdvertisingFlagLanSide::stop_advertising() {
  inner_->stop_advertising();
  advertising_->store(false, std::memory_order_release);
}

void AdvertisingFlagLanSide::stop_listener() {
  inner_->stop_listener();
  advertising_->store(false, std::memory_order_release);
}

}  // namespace quorvane
