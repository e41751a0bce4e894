/*
 * Tests the in-memory accessibility desktop and key poster in two ways: by running the shared
 * accessibility contract against them, and by checking behaviour only the in-memory versions have.
 * The harness launches one editor application and builds its text fields through the desktop. It
 * focuses each field and wires the key poster so that a posted chord edits the last field it
 * created. The direct tests then cover focus, application identifiers, trust, selection clamping,
 * injected read, write and settability failures, unresponsive applications and the recording of
 * posted key presses.
 */
#include <gtest/gtest.h>

#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"
#include "Platform/Accessibility/InMemoryKeyPoster.hpp"
#include "Platform/Text/UnicodeText.hpp"
#include "PlatformTests/Contracts/AccessibilityContract.hpp"

namespace AXAttribute = platform::AXAttribute;
using platform::AXElementRef;
using platform::AXError;
using platform::AXRange;
using platform::AXValue;
using platform::InMemoryAccessibility;
using platform::InMemoryElement;

namespace {

// Every harness field belongs to this process identifier; focusTextField answers it so the
// contract can compare it with the field's own processIdentifier.
constexpr std::int32_t kEditorPID = 4242;

// The simulated editor answers a Delete press by removing the character before the caret.
struct InMemoryAccessibilityHarness final : contracts::AccessibilityHarness {
  InMemoryAccessibilityHarness() {
    // The application is launched before any field exists, so applicationIdentifier(kEditorPID)
    // already answers the editor's identifier when the contract asks.
    desktop.launchApplication(kEditorPID, "org.example.Editor");
    keys.setOnPost([this](const platform::KeyChord& chord) {
      // Only key code 51 acts, and only once a field exists; any other chord, or a press before
      // focusTextField, changes nothing.
      if (chord.keyCode != 51 || !field) return;
      const auto caret = std::get<AXRange>(field->attributeValue(AXAttribute::selectedTextRange).value());
      // It selects the one unit before the caret and writes an empty selectedText over it: for
      // "abc" the caret {3, 0} becomes the selection {2, 1}, and replacing that leaves "ab".
      field->setAttributeValue(AXAttribute::selectedTextRange, AXRange{caret.location - 1, 1});
      field->setAttributeValue(AXAttribute::selectedText, std::string());
    });
  }
  platform::Accessibility& accessibility() override { return desktop; }
  platform::KeyPoster& keyPoster() override { return keys; }
  std::int32_t focusTextField(const std::string& text) override {
    // The caret starts at the end with length 0, measured in UTF-16 units because ranges count
    // those rather than bytes.
    field = desktop.makeTextField(kEditorPID, text, {platform::UnicodeText::utf16Length(text), 0});
    desktop.focus(field);
    return kEditorPID;
  }
  std::int32_t focusPasswordField(const std::string& secret) override {
    // The field holds one '*' per character of the secret, so its value never equals the secret;
    // it goes through focusTextField so `field` is set and focused before the subrole marks it
    // secure.
    focusTextField(std::string(platform::UnicodeText::characterCount(secret), '*'));
    field->set(AXAttribute::subrole, "AXSecureTextField");
    return kEditorPID;
  }
  std::optional<std::string> expectedApplicationIdentifier() override { return "org.example.Editor"; }
  // std::get throws if the value is not a string, so a field whose value turned into another type
  // fails loudly.
  std::string fieldText() override { return std::get<std::string>(field->attributeValue(AXAttribute::value).value()); }

  InMemoryAccessibility desktop;
  platform::InMemoryKeyPoster keys;
  // The last field focusTextField made, or null before the first call, which the key handler
  // checks.
  std::shared_ptr<InMemoryElement> field;
};

}  // namespace

// Registers the contract suite under the name InMemory, with a factory that builds a new harness
// each time it is called.
INSTANTIATE_CONTRACT(AccessibilityContract, InMemory, contracts::AccessibilityHarness,
                     [] { return std::make_unique<InMemoryAccessibilityHarness>(); });

namespace {

// Maps a successful read to nullopt and a failed one to its error, so one EXPECT_EQ can check for
// a specific AXError.
std::optional<AXError> errorOf(const platform::AXResult<AXValue>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

TEST(InMemoryAccessibility, FocusApplicationsAndTrustAreTheDesktopsToSet) {
  InMemoryAccessibility desktop;
  const auto systemWide = desktop.systemWideElement();
  // With nothing focused, the system-wide element reports noValue instead of handing back a null
  // element.
  EXPECT_EQ(errorOf(systemWide->attributeValue(AXAttribute::focusedUIElement)), AXError::noValue);

  // Whatever the focused attribute holds is handed on, an element or not.
  desktop.systemWide().set(AXAttribute::focusedUIElement, 3.0);
  EXPECT_EQ(systemWide->attributeValue(AXAttribute::focusedUIElement).value(), AXValue(3.0));
  const auto button = desktop.makeElement(7);
  desktop.focus(button);
  EXPECT_EQ(std::get<AXElementRef>(systemWide->attributeValue(AXAttribute::focusedUIElement).value()), button);
  // Focusing nullptr clears the focus again, back to noValue.
  desktop.focus(nullptr);
  EXPECT_EQ(errorOf(systemWide->attributeValue(AXAttribute::focusedUIElement)), AXError::noValue);

  // Two elements made for the same pid are still distinct, as their hashes show.
  EXPECT_NE(desktop.makeElement(7)->hashValue(), button->hashValue());
  EXPECT_EQ(desktop.applicationIdentifier(7), std::nullopt);
  desktop.launchApplication(7, "org.example.Notes");
  // An application may be launched without an identifier; it then reads back as nullopt, the same
  // as an unknown pid.
  desktop.launchApplication(8, std::nullopt);
  EXPECT_EQ(desktop.applicationIdentifier(7), "org.example.Notes");
  EXPECT_EQ(desktop.applicationIdentifier(8), std::nullopt);
  desktop.quitApplication(7);
  EXPECT_EQ(desktop.applicationIdentifier(7), std::nullopt);

  // Withdrawing trust affects elements that already exist: reads and writes both fail with
  // apiDisabled.
  desktop.setProcessTrusted(false);
  EXPECT_FALSE(desktop.isProcessTrusted());
  EXPECT_EQ(errorOf(button->attributeValue(AXAttribute::role)), AXError::apiDisabled);
  EXPECT_EQ(button->setAttributeValue(AXAttribute::value, std::string("x")), AXError::apiDisabled);
}

TEST(InMemoryAccessibility, ATextFieldClampsSelectionsAndReplacesTheSelectedText) {
  InMemoryAccessibility desktop;
  // The requested caret {100, 5} lies past the 11-unit text, so it clamps to location 11 with
  // length 0.
  const auto field = desktop.makeTextField(1, "hello world", {100, 5});
  EXPECT_EQ(field->attributeValue(AXAttribute::selectedTextRange).value(), AXValue(AXRange{11, 0}));

  // A range past the end comes back clamped, so a caller that checks sees the difference.
  EXPECT_EQ(field->setAttributeValue(AXAttribute::selectedTextRange, AXRange{6, 50}), AXError::success);
  // The written {6, 50} reads back as {6, 5}, since only 11 - 6 = 5 units follow location 6.
  EXPECT_EQ(field->attributeValue(AXAttribute::selectedTextRange).value(), AXValue(AXRange{6, 5}));
  EXPECT_EQ(field->attributeValue(AXAttribute::selectedText).value(), AXValue(std::string("world")));
  EXPECT_EQ(field->setAttributeValue(AXAttribute::selectedText, std::string("there")), AXError::success);
  EXPECT_EQ(field->attributeValue(AXAttribute::value).value(), AXValue(std::string("hello there")));

  // A range is the wrong type for selectedText (illegalArgument), and role cannot be written at
  // all (attributeUnsupported).
  EXPECT_EQ(field->setAttributeValue(AXAttribute::selectedText, AXRange{0, 1}), AXError::illegalArgument);
  EXPECT_EQ(field->setAttributeValue(AXAttribute::role, std::string("AXButton")), AXError::attributeUnsupported);
  // The two counted writes are the range at {6, 50} and the text "there".
  EXPECT_EQ(field->writes().size(), 2u);  // only the writes that took

  // While selectedText writes are ignored, the write still answers success but the value stays the
  // same, so only reading back reveals it.
  field->setIgnoresSelectedTextWrites(true);
  EXPECT_EQ(field->setAttributeValue(AXAttribute::selectedText, std::string("!")), AXError::success);
  EXPECT_EQ(field->attributeValue(AXAttribute::value).value(), AXValue(std::string("hello there")));
}

TEST(InMemoryAccessibility, FailuresAndHungApplicationsAnswerTheirErrors) {
  InMemoryAccessibility desktop;
  const auto field = desktop.makeTextField(1, "text", {4, 0});
  // Failures are injected per attribute and per kind of access: reads, settability queries and
  // writes are each set separately.
  field->failReads(AXAttribute::selectedTextRange, AXError::attributeUnsupported);
  field->failSettableQuery(AXAttribute::selectedText, AXError::failure);
  field->failWrites(AXAttribute::value, AXError::cannotComplete);
  EXPECT_EQ(errorOf(field->attributeValue(AXAttribute::selectedTextRange)), AXError::attributeUnsupported);
  EXPECT_EQ(field->isAttributeSettable(AXAttribute::selectedText).error(), AXError::failure);
  // Injecting a failure on one attribute leaves the others alone: the selected range stays
  // settable and role stays unsettable.
  EXPECT_TRUE(field->isAttributeSettable(AXAttribute::selectedTextRange).value());
  EXPECT_FALSE(field->isAttributeSettable(AXAttribute::role).value());
  EXPECT_EQ(field->setAttributeValue(AXAttribute::value, std::string("x")), AXError::cannotComplete);
  // Injecting success removes the read failure.
  field->failReads(AXAttribute::selectedTextRange, AXError::success);
  EXPECT_TRUE(field->attributeValue(AXAttribute::selectedTextRange));

  // A negative timeout is rejected; 0.25 is kept and read back exactly.
  EXPECT_EQ(field->setMessagingTimeout(-1), AXError::illegalArgument);
  EXPECT_EQ(field->setMessagingTimeout(0.25), AXError::success);
  EXPECT_EQ(field->messagingTimeout(), 0.25);
  // An unresponsive application makes both attribute reads and settability queries fail with
  // cannotComplete.
  field->setUnresponsive(true);
  EXPECT_EQ(errorOf(field->attributeValue(AXAttribute::value)), AXError::cannotComplete);
  EXPECT_EQ(field->isAttributeSettable(AXAttribute::value).error(), AXError::cannotComplete);
  EXPECT_EQ(field->processIdentifier().value(), 1);  // known without asking the application
}

TEST(InMemoryKeyPoster, RecordsPressesAndReportsFailedPosts) {
  platform::InMemoryKeyPoster keys;
  const platform::KeyChord commandV{9, platform::KeyModifier::command};
  EXPECT_TRUE(keys.postKeyPress(commandV));
  keys.setFails(true);
  // The failed post answers false and is not recorded, so posted() holds only the first chord.
  EXPECT_FALSE(keys.postKeyPress({51, 0}));
  EXPECT_EQ(keys.posted(), std::vector<platform::KeyChord>{commandV});
}

}  // namespace
