#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "Platform/Core/Listeners.hpp"
#include "Platform/Core/Subscription.hpp"

namespace dorvik {

// The observers of a model's properties, named by an enumeration: writing a property through
// assign() tells its observers only when the new value differs from the stored one.
template <class Property>
class ObservationRegistrar {
 public:
  // Calls `observer` after each change of `property`, until the subscription ends.
  platform::Subscription observe(Property property, std::function<void()> observer) {
    return listeners_->add(property, std::move(observer));
  }

  // Stores `value` in `field`; answers whether it changed (and the observers were told).
  template <class T>
  bool assign(T& field, T value, Property property) {
    if (field == value) return false;
    field = std::move(value);
    listeners_->notify(property);
    return true;
  }

 private:
  std::shared_ptr<platform::Listeners<Property>> listeners_ = platform::Listeners<Property>::make();
};

}  // namespace dorvik
