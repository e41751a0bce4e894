#pragma once

namespace platform {

// The status of one accessibility call.
enum class AXError {
  success,
  failure,               // the call failed for a reason it does not say
  illegalArgument,       // a value of the wrong type or out of range
  invalidElement,        // the element is gone
  cannotComplete,        // the application did not answer within the messaging time-out
  attributeUnsupported,  // the element has no such attribute, or it cannot be set
  noValue,               // the attribute has no value
  apiDisabled,           // this process is not trusted for accessibility
};

}  // namespace platform
