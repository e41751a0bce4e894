/*
 * Reads the login item's status from the owned service into observed state, and after each change
 * of the switch records the failure text before reading the status again.
 */
#include "Dorvik/LaunchAtLoginModel.hpp"

#include <utility>

namespace dorvik {

LaunchAtLoginModel::LaunchAtLoginModel(std::unique_ptr<LoginItemService> service)
    : service_(std::move(service)), state_(LaunchAtLogin::state(service_->status())) {}

void LaunchAtLoginModel::reloadState() { setState(LaunchAtLogin::state(service_->status())); }

void LaunchAtLoginModel::turn(bool on) {
  setMessage(LaunchAtLogin::set(on, *service_));
  reloadState();
}

}  // namespace dorvik
