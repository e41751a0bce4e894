/*
 * Serves AXElement attributes for one element on the AT-SPI bus. Each public method wraps its work
 * in a lambda that call() runs on the shared bus thread, so the library calls on the element
 * happen there, and the caller gets cannotComplete if that thread does not answer in time. Inside,
 * kindOf() derives role and subrole, readText() fetches the text with the selection or caret in
 * code points, and select() and replaceSelection() edit through the text interfaces. The
 * attributes count UTF-16 units, which toUtf16() and toScalars() convert over the text just read.
 * CallError turns each library error into an AXError.
 */
#include "Platform/Accessibility/Linux/AtSpiElement.hpp"

#include <atspi/atspi.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include "Platform/Accessibility/AXAttribute.hpp"
#include "Platform/Text/UnicodeText.hpp"

namespace platform {

namespace UT = UnicodeText;
using namespace std::chrono_literals;

namespace {

// Collects the error of one library call and says what it means for the caller.
class CallError {
 public:
  CallError() = default;
  // Not copyable because the destructor frees the one error it holds, and a copy would free it a
  // second time.
  CallError(const CallError&) = delete;
  CallError& operator=(const CallError&) = delete;
  ~CallError() {
    if (error_) g_error_free(error_);
  }

  // Handed to a library call so it can store an error there. The callers here stop at the first
  // error, so one object can serve several calls in a row.
  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  // Classifies by the message text. A missing reply or a time-out ("imeout" matches either case of
  // its first letter) means the call could not complete. An unknown object or service means the
  // element is no longer valid. Anything else is a plain failure, and no error at all is success.
  AXError status() const {
    if (!error_) return AXError::success;
    const std::string message = error_->message ? error_->message : "";
    if (message.find("NoReply") != std::string::npos || message.find("imeout") != std::string::npos) {
      return AXError::cannotComplete;
    }
    if (message.find("UnknownObject") != std::string::npos || message.find("ServiceUnknown") != std::string::npos) {
      return AXError::invalidElement;
    }
    return AXError::failure;
  }

 private:
  GError* error_ = nullptr;
};

// Deleter for the library's reference-counted objects: dropping an Owned releases one reference
// rather than destroying the object outright.
template <class T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// A null state set, from a failed call, reports every state as absent.
struct StateSet {
  explicit StateSet(AtspiAccessible* accessible) : set(atspi_accessible_get_state_set(accessible)) {}
  bool has(AtspiStateType state) const { return set && atspi_state_set_contains(set.get(), state); }
  Owned<AtspiStateSet> set;
};

// Roles of the bus in the "AX..." vocabulary; a role not listed is "AXUnknown".
struct RoleName {
  AtspiRole role;
  std::string_view name;
};
// Searched linearly by kindOf(). Several bus roles collapse into one AX role; for example, a page
// tab becomes a radio button. Roles missing here stay "AXUnknown" unless the text rule in kindOf()
// rewrites them.
constexpr RoleName kRoles[] = {
    {ATSPI_ROLE_ENTRY, "AXTextField"},        {ATSPI_ROLE_PASSWORD_TEXT, "AXTextField"},
    {ATSPI_ROLE_EDITBAR, "AXTextField"},      {ATSPI_ROLE_SPIN_BUTTON, "AXTextField"},
    {ATSPI_ROLE_TERMINAL, "AXTextArea"},      {ATSPI_ROLE_DOCUMENT_TEXT, "AXTextArea"},
    {ATSPI_ROLE_LABEL, "AXStaticText"},       {ATSPI_ROLE_STATIC, "AXStaticText"},
    {ATSPI_ROLE_CAPTION, "AXStaticText"},     {ATSPI_ROLE_HEADING, "AXStaticText"},
    {ATSPI_ROLE_PUSH_BUTTON, "AXButton"},     {ATSPI_ROLE_TOGGLE_BUTTON, "AXCheckBox"},
    {ATSPI_ROLE_CHECK_BOX, "AXCheckBox"},     {ATSPI_ROLE_RADIO_BUTTON, "AXRadioButton"},
    {ATSPI_ROLE_IMAGE, "AXImage"},            {ATSPI_ROLE_ICON, "AXImage"},
    {ATSPI_ROLE_MENU_ITEM, "AXMenuItem"},     {ATSPI_ROLE_CHECK_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_RADIO_MENU_ITEM, "AXMenuItem"}, {ATSPI_ROLE_TEAROFF_MENU_ITEM, "AXMenuItem"},
    {ATSPI_ROLE_MENU, "AXMenuBarItem"},       {ATSPI_ROLE_LINK, "AXLink"},
    {ATSPI_ROLE_COMBO_BOX, "AXComboBox"},     {ATSPI_ROLE_LIST, "AXList"},
    {ATSPI_ROLE_LIST_ITEM, "AXRow"},          {ATSPI_ROLE_TABLE_CELL, "AXCell"},
    {ATSPI_ROLE_SLIDER, "AXSlider"},          {ATSPI_ROLE_PAGE_TAB, "AXRadioButton"},
    {ATSPI_ROLE_FRAME, "AXWindow"},           {ATSPI_ROLE_WINDOW, "AXWindow"},
    {ATSPI_ROLE_DIALOG, "AXWindow"},          {ATSPI_ROLE_DOCUMENT_WEB, "AXWebArea"},
    {ATSPI_ROLE_DOCUMENT_FRAME, "AXWebArea"}, {ATSPI_ROLE_PANEL, "AXGroup"},
    {ATSPI_ROLE_SECTION, "AXGroup"},          {ATSPI_ROLE_FILLER, "AXGroup"},
};
// Tests only whether the element has a text interface; the temporary Owned releases the reference
// it obtained at once.
bool hasText(AtspiAccessible* accessible) { return Owned<AtspiText>(atspi_accessible_get_text_iface(accessible)) != nullptr; }

constexpr std::string_view kTextArea = "AXTextArea";
constexpr std::string_view kTextField = "AXTextField";
constexpr std::string_view kSecureSubrole = "AXSecureTextField";

struct Kind {
  std::string role;
  std::optional<std::string> subrole;
};

// Only the role call can fail the result. A failed state-set call just means that no states are
// seen.
AXResult<Kind> kindOf(AtspiAccessible* accessible) {
  CallError error;
  const AtspiRole role = atspi_accessible_get_role(accessible, error.out());
  if (error) return AXResult<Kind>::failure(error.status());
  const StateSet states(accessible);
  Kind kind{"AXUnknown", std::nullopt};
  const auto found = std::find_if(std::begin(kRoles), std::end(kRoles), [&](const RoleName& r) { return r.role == role; });
  if (found != std::end(kRoles)) kind.role = found->name;
  // A plain text role may be one line or many; anything else that takes typed text (an
  // editable paragraph of a document, say) is a text area too.
  if (role == ATSPI_ROLE_TEXT || (states.has(ATSPI_STATE_EDITABLE) && hasText(accessible) &&
                                  kind.role != kTextField && kind.role != kTextArea)) {
    // Example: an editable paragraph with a text interface, which the table leaves "AXUnknown",
    // becomes "AXTextArea", or "AXTextField" when it has the single-line state. Roles the table
    // already maps to a text field or area keep that role, so an entry without the single-line
    // state stays a text field.
    kind.role = states.has(ATSPI_STATE_SINGLE_LINE) ? kTextField : kTextArea;
  }
  // Set after the role, so a password entry stays "AXTextField" and gains the secure subrole; no
  // other role gets a subrole.
  if (role == ATSPI_ROLE_PASSWORD_TEXT) kind.subrole = std::string(kSecureSubrole);
  return kind;
}

// An element's text with its selection (or caret), in code points.
struct FieldText {
  std::string text;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Reads the whole text, from 0 to -1 (the end). With withSelection, the first selection is used
// when there is one, and its ends are ordered so that start <= end whichever way it was made.
// Otherwise start and end are both the caret. A negative caret means none is known and is reported
// as noValue.
AXResult<FieldText> readText(AtspiAccessible* accessible, bool withSelection) {
  using R = AXResult<FieldText>;
  Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  if (!text) return R::failure(AXError::attributeUnsupported);
  FieldText field;
  CallError error;
  // A failed call may still hand over a string (an empty one): it is ours to free either way.
  gchar* contents = atspi_text_get_text(text.get(), 0, -1, error.out());
  field.text = contents ? contents : "";
  g_free(contents);
  if (error) return R::failure(error.status());
  if (!withSelection) return field;
  const gint selections = atspi_text_get_n_selections(text.get(), error.out());
  if (error) return R::failure(error.status());
  if (selections > 0) {
    AtspiRange* range = atspi_text_get_selection(text.get(), 0, error.out());
    if (error || !range) {
      g_free(range);
      return R::failure(error ? error.status() : AXError::noValue);
    }
    field.start = std::min(range->start_offset, range->end_offset);
    field.end = std::max(range->start_offset, range->end_offset);
    g_free(range);
  } else {
    field.start = field.end = atspi_text_get_caret_offset(text.get(), error.out());
    if (error) return R::failure(error.status());
    if (field.start < 0) return R::failure(AXError::noValue);
  }
  return field;
}

// Code points to UTF-16 units over `text`; past its end counts as its end.
std::int64_t toUtf16(const std::string& text, std::int64_t scalars) {
  // An offset past the last code point has no byte offset, so the byte length is used, which
  // clamps to the text's UTF-16 length. Example: in "a😀b", code point 2 ("b") is at UTF-16 unit 3.
  const auto byte = UT::byteOffsetOfScalar(text, scalars);
  return UT::utf16Offset(text, byte.value_or(text.size()));
}

// UTF-16 units to code points over `text`; nothing outside the text or inside a pair.
std::optional<std::int64_t> toScalars(const std::string& text, std::int64_t units) {
  // A unit offset that cannot be mapped to a byte yields nothing, and select() reports that as
  // illegalArgument.
  const auto byte = UT::byteOffset(text, units);
  if (!byte) return std::nullopt;
  return UT::scalarOffset(text, *byte);
}

// Folds a gboolean result and its error into an AXResult. The error takes precedence over the
// flag, and a false result with no error is a plain failure.
AXResult<bool> done(gboolean ok, const CallError& error) {
  if (error) return AXResult<bool>::failure(error.status());
  if (!ok) return AXResult<bool>::failure(AXError::failure);
  return true;
}

// The range arrives in UTF-16 units, and both ends are converted over the current text. Example:
// in "a😀b", the range {3,1} covers units 3 and 4, which become code points 2 and 3; a start of 2
// falls inside the pair and is refused.
AXResult<bool> select(AtspiAccessible* accessible, const AXRange& range) {
  using R = AXResult<bool>;
  const auto field = readText(accessible, true);
  if (!field) return R::failure(field.error());
  const auto start = toScalars(field.value().text, range.location);
  const auto end = toScalars(field.value().text, range.location + range.length);
  if (range.location < 0 || range.length < 0 || !start || !end) return R::failure(AXError::illegalArgument);
  Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  CallError error;
  // An empty range only places the caret. Any existing selection is removed first, so no stale
  // selection is left around the caret.
  if (*start == *end) {
    if (field.value().start != field.value().end) atspi_text_remove_selection(text.get(), 0, nullptr);
    return done(atspi_text_set_caret_offset(text.get(), static_cast<gint>(*start), error.out()), error);
  }
  // An existing selection 0 is moved; a new selection is added only when there is none, so no
  // second selection is added alongside the first.
  const bool hasSelection = field.value().start != field.value().end;
  const gboolean ok =
      hasSelection ? atspi_text_set_selection(text.get(), 0, static_cast<gint>(*start), static_cast<gint>(*end), error.out())
                   : atspi_text_add_selection(text.get(), static_cast<gint>(*start), static_cast<gint>(*end), error.out());
  return done(ok, error);
}

// Replaces the selection (or inserts at the caret) and leaves the caret after the new text.
AXResult<bool> replaceSelection(AtspiAccessible* accessible, const std::string& replacement) {
  using R = AXResult<bool>;
  // The offsets from readText() are already code points, as the editable-text calls expect. The
  // selection is deleted first, and the new text is inserted at its start.
  const auto field = readText(accessible, true);
  if (!field) return R::failure(field.error());
  Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  if (!editable) return R::failure(AXError::attributeUnsupported);
  const auto start = static_cast<gint>(field.value().start);
  CallError error;
  if (field.value().end > field.value().start &&
      !atspi_editable_text_delete_text(editable.get(), start, static_cast<gint>(field.value().end), error.out())) {
    return done(false, error);
  }
  // The length passed is the UTF-8 byte count of the replacement. An empty replacement skips the
  // insert, so it only deletes the selection.
  if (!replacement.empty() && !atspi_editable_text_insert_text(editable.get(), start, replacement.c_str(),
                                                                static_cast<gint>(replacement.size()), error.out())) {
    return done(false, error);
  }
  Owned<AtspiText> text(atspi_accessible_get_text_iface(accessible));
  // The caret goes to start plus the replacement's length in code points. Replacing a selection
  // that starts at 4 with "hé" puts the caret at 6, although "hé" is 3 bytes.
  const auto caret = start + static_cast<gint>(UT::scalarOffset(replacement, replacement.size()));
  return done(atspi_text_set_caret_offset(text.get(), caret, error.out()), error);
}

// Requires both the editable-text interface and the editable state, so an element that has the
// interface but lacks the state is refused.
bool takesTypedText(AtspiAccessible* accessible) {
  Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
  return editable && StateSet(accessible).has(ATSPI_STATE_EDITABLE);
}

}  // namespace

// Captures the thread by pointer and copies of the time-out, the element handle and the work, not
// this. The time-out is applied on the bus thread before each piece of work, because every element
// shares that one thread. The calling side waits callsPerAttribute time-outs plus 500 ms: 6.5 s
// with the 1 s default.
template <class T>
AXResult<T> AtSpiElement::call(std::function<AXResult<T>(_AtspiAccessible*)> work) const {
  auto* thread = &thread_;
  const auto timeout = timeout_;
  const auto answer = thread_.perform<AXResult<T>>(
      [thread, timeout, accessible = accessible_, work = std::move(work)] {
        thread->setTimeout(timeout);
        return work(accessible.get());
      },
      timeout * callsPerAttribute + 500ms);
  if (!answer) return AXResult<T>::failure(AXError::cannotComplete);
  return *answer;
}

// Role and subrole come from kindOf(); value, selected text and selected range come from
// readText(), which reads the selection only when it is needed. A subrole request on an element
// without one gives noValue, and unknown attributes give attributeUnsupported.
AXResult<AXValue> AtSpiElement::attributeValue(std::string_view attribute) const {
  return call<AXValue>([name = std::string(attribute)](AtspiAccessible* accessible) -> AXResult<AXValue> {
    using R = AXResult<AXValue>;
    if (name == AXAttribute::role || name == AXAttribute::subrole) {
      const auto kind = kindOf(accessible);
      if (!kind) return R::failure(kind.error());
      if (name == AXAttribute::role) return AXValue(kind.value().role);
      if (!kind.value().subrole) return R::failure(AXError::noValue);
      return AXValue(*kind.value().subrole);
    }
    const bool isRange = name == AXAttribute::selectedTextRange;
    if (name != AXAttribute::value && name != AXAttribute::selectedText && !isRange) {
      return R::failure(AXError::attributeUnsupported);
    }
    const auto field = readText(accessible, name != AXAttribute::value);
    if (!field) return R::failure(field.error());
    const auto& [text, start, end] = field.value();
    if (name == AXAttribute::value) return AXValue(text);
    // Example: in "😀ab", with code points 1 to 3 selected, the units run from 2 to 4, so the range
    // is {2, 2} and the selected text, cut out by the byte offsets of those units, is "ab".
    const auto from = toUtf16(text, start), to = toUtf16(text, end);
    if (isRange) return AXValue(AXRange{from, to - from});
    const auto begin = UT::byteOffset(text, from).value_or(text.size());
    return AXValue(text.substr(begin, UT::byteOffset(text, to).value_or(text.size()) - begin));
  });
}

// Mirrors setAttributeValue(). The selected range can be set on any element with text; selected
// text and value only on one that takes typed text.
AXResult<bool> AtSpiElement::isAttributeSettable(std::string_view attribute) const {
  return call<bool>([name = std::string(attribute)](AtspiAccessible* accessible) -> AXResult<bool> {
    if (name == AXAttribute::selectedTextRange) return hasText(accessible);
    if (name == AXAttribute::selectedText || name == AXAttribute::value) return takesTypedText(accessible);
    return false;
  });
}

// Setting value replaces the whole contents, while setting selected text replaces only the
// selection, through replaceSelection(). The value's type must match the attribute (a range for
// the range, a string for text) before the element is checked.
AXError AtSpiElement::setAttributeValue(std::string_view attribute, const AXValue& value) {
  const auto written = call<bool>([name = std::string(attribute), value](AtspiAccessible* accessible) -> AXResult<bool> {
    using R = AXResult<bool>;
    if (name == AXAttribute::selectedTextRange) {
      if (!std::holds_alternative<AXRange>(value)) return R::failure(AXError::illegalArgument);
      return select(accessible, std::get<AXRange>(value));
    }
    if (name != AXAttribute::selectedText && name != AXAttribute::value) return R::failure(AXError::attributeUnsupported);
    if (!std::holds_alternative<std::string>(value)) return R::failure(AXError::illegalArgument);
    if (!takesTypedText(accessible)) return R::failure(AXError::attributeUnsupported);
    const auto& text = std::get<std::string>(value);
    if (name == AXAttribute::selectedText) return replaceSelection(accessible, text);
    Owned<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(accessible));
    CallError error;
    return done(atspi_editable_text_set_text_contents(editable.get(), text.c_str(), error.out()), error);
  });
  // Any successful result maps to success, and a failure passes its error on.
  return written ? AXError::success : written.error();
}

AXError AtSpiElement::setMessagingTimeout(double seconds) {
  // NaN and negatives fail the first test, infinity the second. Positive values round to whole
  // milliseconds with a floor of 1 ms: 0.0004 s becomes 1 ms and 2.5 s becomes 2500 ms. The new
  // time-out applies from the next call().
  if (!(seconds >= 0) || !std::isfinite(seconds)) return AXError::illegalArgument;
  // 0 asks for the default again.
  timeout_ = seconds == 0 ? defaultTimeout
                          : std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(std::lround(seconds * 1000)));
  return AXError::success;
}

std::int64_t AtSpiElement::identity(_AtspiAccessible* accessible) {
  // The key is the owning application's bus name followed by the object path. The same object
  // reached twice hashes alike, and objects of different applications with equal paths differ. A
  // missing path counts as empty.
  const auto* object = &accessible->parent;
  std::string key = object->path ? object->path : "";
  if (object->app && object->app->bus_name) key = std::string(object->app->bus_name) + key;
  return static_cast<std::int64_t>(std::hash<std::string>{}(key));
}

}  // namespace platform
