/*
 * Tests AXField against an in-memory accessibility desktop: finding the focused element, reading a
 * FieldProbe from it, deriving a field identity, and confirming selections and replacements by
 * reading them back. Each test builds elements on the shared desktop and then queries them through
 * ax, which reads that same desktop. Tests change the desktop's behaviour before querying, such as
 * the trust flag, an unresponsive element or failing writes, to drive the code into its absent or
 * false answers.
 */
#include "Dorvik/AXField.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Accessibility/InMemoryAccessibility.hpp"

using dorvik::AXField;
using dorvik::FieldIdentity;
using dorvik::FieldProbe;
using dorvik::TextRange;
using platform::AXError;
using platform::AXRange;
using platform::InMemoryAccessibility;
using platform::InMemoryElement;
namespace AXAttribute = platform::AXAttribute;

namespace {

// Two different pids let identities from different applications be told apart. The chat
// application is launched with no bundle identifier, which is why its probe reports an absent
// bundleID.
constexpr std::int32_t kEditorPid = 412;
constexpr std::int32_t kChatPid = 977;

class AXFieldTest : public ::testing::Test {
 protected:
  AXFieldTest() {
    desktop.launchApplication(kEditorPid, "org.example.editor");
    desktop.launchApplication(kChatPid, std::nullopt);
  }

  // A text field of the editor holding "Hello world" with the caret after "Hello".
  std::shared_ptr<InMemoryElement> focusedEditorField() {
    // AXRange{5, 0} is a caret at offset 5 with nothing selected, so the probe expects
    // selectedRange TextRange{5, 0}.
    auto field = desktop.makeTextField(kEditorPid, "Hello world", AXRange{5, 0});
    desktop.focus(field);
    return field;
  }

  InMemoryAccessibility desktop;
  // ax is built over desktop, so it must be declared after it: members are initialized in
  // declaration order.
  AXField ax{desktop};
};

// Probing sets a 0.25 s messaging timeout on both the system-wide element and the field. Every
// FieldProbe member not set below is compared at its default value.
TEST_F(AXFieldTest, TheFocusedFieldIsProbedWithEveryFactAndAQuarterSecondTimeOut) {
  const auto field = focusedEditorField();
  const auto element = ax.focusedElement();
  ASSERT_EQ(element, field);
  EXPECT_EQ(desktop.systemWide().messagingTimeout(), 0.25);
  EXPECT_EQ(field->messagingTimeout(), 0.25);

  FieldProbe expected;
  // An identity pairs the owning pid with the element's hash value.
  expected.field = FieldIdentity{kEditorPid, field->hashValue()};
  expected.bundleID = "org.example.editor";
  expected.role = "AXTextField";
  expected.selectedTextSettable = true;
  expected.selectedRangeSettable = true;
  expected.selectedRange = TextRange{5, 0};
  expected.value = "Hello world";
  EXPECT_EQ(ax.probe(element), expected);
}

// Three routes to no element: nothing focused, a focused attribute holding a string instead of an
// element, and an untrusted process.
TEST_F(AXFieldTest, NothingFocusedOrAFocusThatIsNotAnElementGivesNoElementAndTheEmptyProbe) {
  EXPECT_EQ(ax.focusedElement(), nullptr);
  EXPECT_EQ(ax.probe(nullptr), FieldProbe{});

  desktop.systemWide().set(AXAttribute::focusedUIElement, std::string("not an element"));
  EXPECT_EQ(ax.focusedElement(), nullptr);

  // Without the permission every query answers an error: nothing is focused either.
  focusedEditorField();
  desktop.setProcessTrusted(false);
  EXPECT_EQ(ax.focusedElement(), nullptr);
}

// The chat application has no bundle identifier, and its value attribute holds a number, so the
// value comes back absent rather than as text.
TEST_F(AXFieldTest, MissingAttributesErroringQueriesAndHungApplicationsGiveAbsenceAndNo) {
  auto field = desktop.makeElement(kChatPid);
  field->set(AXAttribute::role, std::string("AXTextArea"));
  field->set(AXAttribute::value, 42.0);  // a value that is not text
  field->setSettable(AXAttribute::selectedText, true);
  // The settable flag is true, but asking for it errors, so the probe reports false rather than
  // trusting the flag.
  field->failSettableQuery(AXAttribute::selectedText, AXError::failure);
  desktop.focus(field);

  const auto probe = ax.probe(ax.focusedElement());
  ASSERT_TRUE(probe.field);
  EXPECT_EQ(probe.field->pid, kChatPid);
  EXPECT_EQ(probe.bundleID, std::nullopt);  // the application has no identifier
  EXPECT_EQ(probe.role, "AXTextArea");
  EXPECT_EQ(probe.subrole, std::nullopt);
  EXPECT_FALSE(probe.selectedTextSettable);  // settable, but the question failed
  EXPECT_FALSE(probe.selectedRangeSettable);
  EXPECT_EQ(probe.selectedRange, std::nullopt);
  EXPECT_EQ(probe.value, std::nullopt);

  const auto editor = focusedEditorField();
  // Even when the element no longer answers, the identity is still derived from its pid and hash.
  // Every attribute read gives absence.
  editor->setUnresponsive(true);
  const auto hung = ax.probe(editor);
  EXPECT_EQ(hung.field, (FieldIdentity{kEditorPid, editor->hashValue()}));
  EXPECT_EQ(hung.role, std::nullopt);
  EXPECT_EQ(hung.value, std::nullopt);
  EXPECT_FALSE(hung.selectedRangeSettable);
}

TEST_F(AXFieldTest, TheSameFieldHasOneIdentityAndAnotherApplicationsFieldAnother) {
  const auto field = focusedEditorField();
  // Two probes of the same focused element agree, and the static identity equals the one the probe
  // reports.
  EXPECT_EQ(ax.probe(ax.focusedElement()).field, ax.probe(ax.focusedElement()).field);
  EXPECT_EQ(AXField::identity(*field), ax.probe(field).field);

  const auto other = desktop.makeTextField(kChatPid, "", AXRange{});
  // Only the pid is compared across the two applications.
  EXPECT_NE(AXField::identity(*other).pid, AXField::identity(*field).pid);
}

TEST_F(AXFieldTest, ASelectionCountsOnlyWhenItReadsBackAsAsked) {
  const auto field = focusedEditorField();
  // In "Hello world" (11 characters), offset 6 with length 5 selects "world", which reads back
  // unchanged.
  EXPECT_TRUE(AXField::selectConfirmed(TextRange{6, 5}, *field));
  EXPECT_EQ(AXField::selectedRange(*field), (TextRange{6, 5}));

  // The field clamps a range past its end: not confirmed.
  EXPECT_FALSE(AXField::selectConfirmed(TextRange{6, 50}, *field));
  // A negative location does not read back as asked, so it is not confirmed.
  EXPECT_FALSE(AXField::selectConfirmed(TextRange{-1, 2}, *field));

  // A failing write of the range gives false, even for a range that would fit.
  field->failWrites(AXAttribute::selectedTextRange, AXError::cannotComplete);
  EXPECT_FALSE(AXField::selectConfirmed(TextRange{0, 5}, *field));
}

TEST_F(AXFieldTest, ReplaceWritesTheTextOnlyOverAConfirmedSelection) {
  const auto field = focusedEditorField();
  // replace confirms the selection {6, 5} and then writes "there" as the selected text, so "Hello
  // world" becomes "Hello there".
  EXPECT_TRUE(AXField::replace(TextRange{6, 5}, "there", *field));
  EXPECT_EQ(AXField::string(*field, AXAttribute::value), "Hello there");

  const auto writesBefore = field->writes().size();
  EXPECT_FALSE(AXField::replace(TextRange{6, 99}, "friend", *field));
  // The range 6..105 is clamped, so confirmation fails and replace stops after exactly one write,
  // the selection, without touching the text.
  ASSERT_EQ(field->writes().size(), writesBefore + 1);  // the selection only
  EXPECT_EQ(field->writes().back().first, AXAttribute::selectedTextRange);
  EXPECT_EQ(AXField::string(*field, AXAttribute::value), "Hello there");

  // Here the selection {0, 5} confirms, but the text write fails, so replace answers false and the
  // value stays "Hello there".
  field->failWrites(AXAttribute::selectedText, AXError::attributeUnsupported);
  EXPECT_FALSE(AXField::replace(TextRange{0, 5}, "Howdy", *field));
  EXPECT_EQ(AXField::string(*field, AXAttribute::value), "Hello there");
}

}  // namespace
