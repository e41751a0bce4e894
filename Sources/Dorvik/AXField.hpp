#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/FieldProbe.hpp"
#include "DorvikCore/TextRange.hpp"
#include "Platform/Accessibility/Accessibility.hpp"

namespace dorvik {

// Reading and writing other applications' text fields through the accessibility interface.
// Every element used gets a messaging time-out of 0.25 s, so a hung application costs at most
// that per call and then yields nothing. Nothing here fails: a missing permission, an
// attribute the application lacks, a time-out, a value of the wrong type or a refused write
// all give absence or false, and the caller decides. Main thread; keeps no state.
class AXField {
 public:
  static constexpr double messagingTimeout = 0.25;  // seconds

  explicit AXField(platform::Accessibility& accessibility) : accessibility_(accessibility) {}

  // The element that has the keyboard focus anywhere on the desktop, or nothing.
  platform::AXElementRef focusedElement() const;
  // The facts about an element that decide how text goes into it; the empty probe for none.
  FieldProbe probe(const platform::AXElementRef& element) const;

  // The element's process (0 when it cannot be told) and hash.
  static FieldIdentity identity(const platform::AXElement& element);
  // The text value of the attribute, or nothing.
  static std::optional<std::string> string(const platform::AXElement& element, std::string_view attribute);
  static std::optional<TextRange> selectedRange(const platform::AXElement& element);
  // Selects `range` and reads the selection back: true only when it reads back unchanged, so
  // an application that clamps or moves the selection answers false.
  static bool selectConfirmed(const TextRange& range, platform::AXElement& element);
  // Selects and confirms `range`, then writes `text` over the selection. No text is written
  // when the selection is not confirmed.
  static bool replace(const TextRange& range, std::string_view text, platform::AXElement& element);

 private:
  static bool isSettable(const platform::AXElement& element, std::string_view attribute);

  platform::Accessibility& accessibility_;
};

}  // namespace dorvik
