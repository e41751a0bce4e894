#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Accessibility/AXElement.hpp"

namespace platform {

class InMemoryAccessibility;

// An element of a simulated application (made by InMemoryAccessibility). It holds attribute
// values set up by the test. When it holds a text "AXValue", it behaves as an editable text
// field: a written "AXSelectedTextRange" is clamped to the text, a written "AXSelectedText"
// replaces the selection and leaves the caret after it, and "AXSelectedText" reads the
// selected text. Writes need the attribute to be settable.
class InMemoryElement final : public AXElement {
 public:
  AXResult<AXValue> attributeValue(std::string_view attribute) const override;
  AXResult<bool> isAttributeSettable(std::string_view attribute) const override;
  AXError setAttributeValue(std::string_view attribute, const AXValue& value) override;
  AXResult<std::int32_t> processIdentifier() const override { return pid_; }
  std::int64_t hashValue() const override { return hash_; }
  AXError setMessagingTimeout(double seconds) override;

  // Setting the element up.
  void set(std::string_view attribute, AXValue value);
  void remove(std::string_view attribute);
  void setSettable(std::string_view attribute, bool settable);
  // Reads, settable queries or writes of `attribute` answer `error` (success: normal again).
  void failReads(std::string_view attribute, AXError error);
  void failSettableQuery(std::string_view attribute, AXError error);
  void failWrites(std::string_view attribute, AXError error);
  // A hung application: every message answers cannotComplete.
  void setUnresponsive(bool unresponsive) { unresponsive_ = unresponsive; }
  // The application accepts writes of "AXSelectedText" but leaves its text as it was.
  void setIgnoresSelectedTextWrites(bool ignores) { ignoresSelectedText_ = ignores; }

  // What happened to it.
  double messagingTimeout() const { return messagingTimeout_; }  // 0 until set
  // The writes that succeeded, in order.
  const std::vector<std::pair<std::string, AXValue>>& writes() const { return writes_; }

 private:
  friend class InMemoryAccessibility;
  InMemoryElement(std::shared_ptr<const bool> trusted, std::int32_t pid, std::int64_t hash)
      : trusted_(std::move(trusted)), pid_(pid), hash_(hash) {}

  // The error every message answers before looking at the attribute, or success.
  AXError messageStatus() const;
  static AXError configured(const std::map<std::string, AXError, std::less<>>& failures, std::string_view attribute);
  std::optional<std::string> text() const;
  std::optional<AXRange> selection() const;
  AXRange clampedToText(AXRange range) const;
  AXError writeSelectedText(const std::string& replacement);

  std::shared_ptr<const bool> trusted_;
  std::int32_t pid_;
  std::int64_t hash_;
  std::map<std::string, AXValue, std::less<>> attributes_;
  std::set<std::string, std::less<>> settable_;
  std::map<std::string, AXError, std::less<>> readFailures_, settableFailures_, writeFailures_;
  bool unresponsive_ = false;
  bool ignoresSelectedText_ = false;
  double messagingTimeout_ = 0;
  std::vector<std::pair<std::string, AXValue>> writes_;
};

}  // namespace platform
