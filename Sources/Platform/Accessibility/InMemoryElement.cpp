/*
 * Every call first checks messageStatus, then the failure configured for that attribute and kind
 * of call, and only then reads or changes attributes_. Text-field behaviour comes from a text
 * "AXValue" and an "AXSelectedTextRange". Ranges count UTF-16 units, and UnicodeText turns them
 * into byte offsets into the UTF-8 text before it is sliced. Successful writes are recorded in
 * writes_.
 */
#include "Platform/Accessibility/InMemoryElement.hpp"

#include <algorithm>

#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace platform {

namespace UT = UnicodeText;

AXError InMemoryElement::messageStatus() const {
  // A hung element answers cannotComplete even when the process is untrusted.
  if (unresponsive_) return AXError::cannotComplete;
  if (!*trusted_) return AXError::apiDisabled;
  return AXError::success;
}

AXError InMemoryElement::configured(const std::map<std::string, AXError, std::less<>>& failures,
                                    std::string_view attribute) {
  // The transparent comparator lets the string_view be looked up without a copy; an unlisted
  // attribute succeeds.
  const auto found = failures.find(attribute);
  return found == failures.end() ? AXError::success : found->second;
}

std::optional<std::string> InMemoryElement::text() const {
  const auto found = attributes_.find(AXAttribute::value);
  // A value of another type counts as no text.
  if (found == attributes_.end() || !std::holds_alternative<std::string>(found->second)) return std::nullopt;
  return std::get<std::string>(found->second);
}

std::optional<AXRange> InMemoryElement::selection() const {
  const auto found = attributes_.find(AXAttribute::selectedTextRange);
  if (found == attributes_.end() || !std::holds_alternative<AXRange>(found->second)) return std::nullopt;
  return std::get<AXRange>(found->second);
}

AXResult<AXValue> InMemoryElement::attributeValue(std::string_view attribute) const {
  using R = AXResult<AXValue>;
  if (const auto status = messageStatus(); status != AXError::success) return R::failure(status);
  if (const auto status = configured(readFailures_, attribute); status != AXError::success) return R::failure(status);
  const auto field = text();
  const auto range = selection();
  // The selected text is cut from the value whenever both exist, over any stored "AXSelectedText".
  // Example: "héllo" with {1, 3} gives bytes 1 to 5, "éll"; an offset UnicodeText cannot place
  // fails the read.
  if (attribute == AXAttribute::selectedText && field && range) {
    const auto begin = UT::byteOffset(*field, range->location);
    const auto end = UT::byteOffset(*field, range->location + range->length);
    if (!begin || !end) return R::failure(AXError::failure);
    return AXValue(field->substr(*begin, *end - *begin));
  }
  const auto found = attributes_.find(attribute);
  if (found == attributes_.end()) return R::failure(AXError::noValue);
  return found->second;
}

AXResult<bool> InMemoryElement::isAttributeSettable(std::string_view attribute) const {
  using R = AXResult<bool>;
  if (const auto status = messageStatus(); status != AXError::success) return R::failure(status);
  if (const auto status = configured(settableFailures_, attribute); status != AXError::success) return R::failure(status);
  return settable_.contains(attribute);
}

AXError InMemoryElement::setAttributeValue(std::string_view attribute, const AXValue& value) {
  if (const auto status = messageStatus(); status != AXError::success) return status;
  if (const auto status = configured(writeFailures_, attribute); status != AXError::success) return status;
  // Settability is checked before the value's type.
  if (!settable_.contains(attribute)) return AXError::attributeUnsupported;
  const auto field = text();
  // Without a text value, both attributes are stored like any other.
  if (field && attribute == AXAttribute::selectedTextRange) {
    if (!std::holds_alternative<AXRange>(value)) return AXError::illegalArgument;
    attributes_[std::string(attribute)] = clampedToText(std::get<AXRange>(value));
  } else if (field && attribute == AXAttribute::selectedText) {
    if (!std::holds_alternative<std::string>(value)) return AXError::illegalArgument;
    if (const auto status = writeSelectedText(std::get<std::string>(value)); status != AXError::success) return status;
  } else {
    attributes_[std::string(attribute)] = value;
  }
  // Records the value as passed, not the clamped range or the new text.
  writes_.emplace_back(std::string(attribute), value);
  return AXError::success;
}

AXRange InMemoryElement::clampedToText(AXRange range) const {
  // Like a real text field, keep the selection inside the text.
  const auto length = UT::utf16Length(text().value_or(""));
  // Example with a text 5 units long: {3, 10} becomes {3, 2} and {-2, 1} becomes {0, 1}; with no
  // text every range becomes {0, 0}.
  const auto location = std::clamp<std::int64_t>(range.location, 0, length);
  return {location, std::clamp<std::int64_t>(range.length, 0, length - location)};
}

AXError InMemoryElement::writeSelectedText(const std::string& replacement) {
  // Reports success with the text unchanged, and the caller still records the write.
  if (ignoresSelectedText_) return AXError::success;
  const auto field = *text();
  // With no selection the replacement goes at the end of the text.
  const auto range = selection().value_or(AXRange{UT::utf16Length(field), 0});
  const auto begin = UT::byteOffset(field, range.location);
  const auto end = UT::byteOffset(field, range.location + range.length);
  if (!begin || !end) return AXError::failure;
  attributes_[std::string(AXAttribute::value)] = field.substr(0, *begin) + replacement + field.substr(*end);
  // The caret lands after the replacement: "abc" with {1, 1} and "XY" gives "aXYc" and {3, 0}.
  attributes_[std::string(AXAttribute::selectedTextRange)] = AXRange{range.location + UT::utf16Length(replacement), 0};
  return AXError::success;
}

AXError InMemoryElement::setMessagingTimeout(double seconds) {
  // Written this way so NaN is rejected along with negatives.
  if (!(seconds >= 0)) return AXError::illegalArgument;
  messagingTimeout_ = seconds;
  return AXError::success;
}

// Bypasses settability and configured failures, and is not recorded in writes_.
void InMemoryElement::set(std::string_view attribute, AXValue value) { attributes_[std::string(attribute)] = std::move(value); }

void InMemoryElement::remove(std::string_view attribute) {
  if (const auto found = attributes_.find(attribute); found != attributes_.end()) attributes_.erase(found);
}

void InMemoryElement::setSettable(std::string_view attribute, bool settable) {
  if (settable) {
    settable_.emplace(attribute);
  } else if (const auto found = settable_.find(attribute); found != settable_.end()) {
    settable_.erase(found);
  }
}

namespace {

void setFailure(std::map<std::string, AXError, std::less<>>& failures, std::string_view attribute, AXError error) {
  // Success removes the entry, so the attribute behaves normally again.
  if (error == AXError::success) {
    if (const auto found = failures.find(attribute); found != failures.end()) failures.erase(found);
  } else {
    failures[std::string(attribute)] = error;
  }
}

}  // namespace

void InMemoryElement::failReads(std::string_view attribute, AXError error) { setFailure(readFailures_, attribute, error); }
void InMemoryElement::failSettableQuery(std::string_view attribute, AXError error) {
  setFailure(settableFailures_, attribute, error);
}
void InMemoryElement::failWrites(std::string_view attribute, AXError error) { setFailure(writeFailures_, attribute, error); }

}  // namespace platform
