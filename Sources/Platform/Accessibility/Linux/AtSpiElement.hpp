#pragma once

#include <chrono>
#include <cstdint>

#include "Platform/Accessibility/AXElement.hpp"
#include "Platform/Accessibility/Linux/AtSpiThread.hpp"

namespace platform {

// An element of another application on the accessibility bus, in the attribute vocabulary
// of AXElement: its role mapped to the "AX..." roles (a password entry is a text field with
// the secure subrole), its text, selection and caret, and edits through the bus's text
// interfaces. The bus counts text in code points; the attributes count UTF-16 units, and
// the two are converted over the element's current text.
class AtSpiElement final : public AXElement {
 public:
  // How long the calling thread waits for the bus thread, as a multiple of the messaging
  // time-out: one attribute takes a few calls.
  static constexpr int callsPerAttribute = 6;
  // Until the owner sets one.
  static constexpr std::chrono::milliseconds defaultTimeout{1000};

  AtSpiElement(AtSpiThread& thread, AtSpiThread::Accessible accessible, std::int32_t pid, std::int64_t hash)
      : thread_(thread), accessible_(std::move(accessible)), pid_(pid), hash_(hash) {}

  AXResult<AXValue> attributeValue(std::string_view attribute) const override;
  AXResult<bool> isAttributeSettable(std::string_view attribute) const override;
  AXError setAttributeValue(std::string_view attribute, const AXValue& value) override;
  AXResult<std::int32_t> processIdentifier() const override { return pid_; }
  std::int64_t hashValue() const override { return hash_; }
  AXError setMessagingTimeout(double seconds) override;

  // The element's identity on the bus, as hashValue() gives it; on the bus thread.
  static std::int64_t identity(_AtspiAccessible* accessible);

 private:
  // Runs `work` on the bus thread with this element's time-out; cannotComplete when it does
  // not answer in time.
  template <class T>
  AXResult<T> call(std::function<AXResult<T>(_AtspiAccessible*)> work) const;

  AtSpiThread& thread_;
  AtSpiThread::Accessible accessible_;
  std::int32_t pid_;
  std::int64_t hash_;
  std::chrono::milliseconds timeout_ = defaultTimeout;
};

}  // namespace platform
