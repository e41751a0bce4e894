#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "DorvikCore/EditRoute.hpp"
#include "DorvikCore/FieldIdentity.hpp"
#include "DorvikCore/FieldProbe.hpp"
#include "DorvikCore/InsertionDecision.hpp"
#include "DorvikCore/RecordingStart.hpp"
#include "DorvikCore/Span.hpp"
#include "DorvikCore/TextRange.hpp"

// Decisions over a snapshot of the focused field: whether and how to insert, whether a write
// took effect, and how an earlier span can be replaced.
namespace dorvik::InsertionPlanner {

// Roles that never take typed text.
inline constexpr std::array<std::string_view, 8> nonEditableRoles{
    "AXStaticText", "AXButton",      "AXImage", "AXMenuItem", "AXMenuBarItem",
    "AXCheckBox",   "AXRadioButton", "AXLink",
};

// Applications whose fields misreport accessibility writes: text is always pasted there.
inline constexpr std::array<std::string_view, 10> pasteOnlyBundleIDs{
    "com.microsoft.VSCode",   "com.todesktop.230313mzl4w4u92",     "com.tinyspeck.slackmacgap",
    "com.hnc.Discord",        "notion.id",                         "md.obsidian",
    "com.figma.Desktop",      "com.linear",                        "org.whispersystems.signal-desktop",
    "com.microsoft.teams2",
};

// Compared with both the role and the subrole.
inline constexpr std::string_view secureTextFieldRole = "AXSecureTextField";

// `focusAtStart` is the field that had the focus when recording began.
InsertionDecision decide(const FieldProbe& probe, const std::optional<FieldIdentity>& focusAtStart);
// The same decision, with the focus kept by the recording's start.
InsertionDecision decide(const FieldProbe& probe, const RecordingStart& start);

// Whether an accessibility write of `inserted` changed the field's value as expected;
// `before` and `after` are the value read around the write.
bool insertionTookEffect(const std::optional<std::string>& before, const std::optional<std::string>& after,
                         std::string_view inserted);

// Whether the selection read back after setting it equals the one wanted.
bool selectionTookEffect(const TextRange& wanted, const std::optional<TextRange>& actual);

EditRoute editRoute(const FieldProbe& probe, const Span& span);

}  // namespace dorvik::InsertionPlanner
