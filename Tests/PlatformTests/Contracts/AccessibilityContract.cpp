/*
 * Defines the contract every accessibility harness must pass. Helpers read the focused element
 * from the system-wide element and pull string and range attributes. They turn a failed read, or a
 * value of another type, into null or nullopt, so the assertions compare plain values. The tests
 * have the harness focus a text or password field, then check role, value, caret, process and
 * application identity, selection replacement, the password's secrecy and key delivery.
 */
#include "PlatformTests/Contracts/AccessibilityContract.hpp"

#include "Platform/Accessibility/AXAttribute.hpp"

namespace contracts {

namespace {

namespace AXAttribute = platform::AXAttribute;
using platform::AXElementRef;
using platform::AXError;
using platform::AXRange;
using platform::AXValue;

// Answers null when the read fails or the focus holds something other than an element, so callers
// must ASSERT before using the result.
AXElementRef focusedElement(platform::Accessibility& accessibility) {
  const auto value = accessibility.systemWideElement()->attributeValue(AXAttribute::focusedUIElement);
  if (!value || !std::holds_alternative<AXElementRef>(value.value())) return nullptr;
  return std::get<AXElementRef>(value.value());
}

std::optional<std::string> text(const AXElementRef& element, std::string_view attribute) {
  const auto value = element->attributeValue(attribute);
  if (!value || !std::holds_alternative<std::string>(value.value())) return std::nullopt;
  return std::get<std::string>(value.value());
}

std::optional<AXRange> selection(const AXElementRef& element) {
  const auto value = element->attributeValue(AXAttribute::selectedTextRange).optional();
  if (!value || !std::holds_alternative<AXRange>(*value)) return std::nullopt;
  return std::get<AXRange>(*value);
}

// "a", U+1F600 (two UTF-16 units), "b": ranges count UTF-16 units, not characters or bytes.
const std::string kText = "a\xF0\x9F\x98\x80" "b world";

TEST_P(AccessibilityContract, TheFocusedTextFieldShowsItsRoleTextCaretAndApplication) {
  auto& accessibility = harness->accessibility();
  ASSERT_TRUE(accessibility.isProcessTrusted());
  const auto pid = harness->focusTextField(kText);
  const auto field = focusedElement(accessibility);
  ASSERT_TRUE(field);
  EXPECT_EQ(field->setMessagingTimeout(0.25), AXError::success);
  EXPECT_EQ(text(field, AXAttribute::role), "AXTextField");
  EXPECT_EQ(text(field, AXAttribute::value), kText);
  // The caret sits at the end: "a" (1) + two units + "b" (1) + " world" (6) = 10 UTF-16 units.
  EXPECT_EQ(selection(field), (AXRange{10, 0}));
  ASSERT_TRUE(field->processIdentifier());
  EXPECT_EQ(field->processIdentifier().value(), pid);
  EXPECT_EQ(accessibility.applicationIdentifier(pid), harness->expectedApplicationIdentifier());

  // The same field asked for again is the same element.
  const auto again = focusedElement(accessibility);
  ASSERT_TRUE(again);
  // Sameness is checked through hashValue, not by comparing the two references.
  EXPECT_EQ(again->hashValue(), field->hashValue());
}

TEST_P(AccessibilityContract, ASelectionCanBeSetConfirmedAndReplaced) {
  auto& accessibility = harness->accessibility();
  harness->focusTextField(kText);
  const auto field = focusedElement(accessibility);
  ASSERT_TRUE(field);
  const auto rangeSettable = field->isAttributeSettable(AXAttribute::selectedTextRange);
  ASSERT_TRUE(rangeSettable);
  EXPECT_TRUE(rangeSettable.value());

  // {0, 4} covers "a", the two-unit character and "b", as the next check expects.
  ASSERT_EQ(field->setAttributeValue(AXAttribute::selectedTextRange, AXRange{0, 4}), AXError::success);
  EXPECT_EQ(selection(field), (AXRange{0, 4}));
  EXPECT_EQ(text(field, AXAttribute::selectedText), "a\xF0\x9F\x98\x80" "b");

  // Replacing those four units with "hello" gives "hello world", checked from the application's
  // side by fieldText and from the accessibility side by value, with the caret left after the
  // insert at {5, 0}.
  ASSERT_EQ(field->setAttributeValue(AXAttribute::selectedText, std::string("hello")), AXError::success);
  EXPECT_EQ(harness->fieldText(), "hello world");
  EXPECT_EQ(text(field, AXAttribute::value), "hello world");
  EXPECT_EQ(selection(field), (AXRange{5, 0}));
}

TEST_P(AccessibilityContract, APasswordFieldSaysSoAndKeepsItsSecret) {
  harness->focusPasswordField("hunter2");
  const auto field = focusedElement(harness->accessibility());
  ASSERT_TRUE(field);
  const auto role = text(field, AXAttribute::role);
  const auto subrole = text(field, AXAttribute::subrole);
  // Either the role or the subrole may carry the secure marker; the streamed role appears in the
  // failure message.
  EXPECT_TRUE(role == "AXSecureTextField" || subrole == "AXSecureTextField") << role.value_or("no role");
  // Only an exact match with the secret fails; a value that cannot be read also passes.
  EXPECT_NE(text(field, AXAttribute::value), "hunter2");
}

TEST_P(AccessibilityContract, AKeyPressReachesTheFocusedField) {
  // The caret starts at the end of "abc", so the press should remove "c".
  harness->focusTextField("abc");
  // Delete (51) removes the character before the caret.
  ASSERT_TRUE(harness->keyPoster().postKeyPress({51, 0}));
  EXPECT_EQ(harness->fieldText(), "ab");
}

}  // namespace

}  // namespace contracts
