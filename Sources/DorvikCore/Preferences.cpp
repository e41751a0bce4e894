/*
 * Reads and writes the preferences record as one JSON object, one key per field. decode parses the
 * text with a helper that gives nothing for invalid input, then applies a typed reader per key.
 * Each reader changes its field only when the member exists with the expected JSON type and value,
 * so anything else keeps the default from Preferences' initialisers. encoded writes the same keys
 * in a fixed order, leaving out absent optionals.
 */
#include "DorvikCore/Preferences.hpp"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "Platform/Core/JSONReading.hpp"

namespace dorvik {

namespace {

using nlohmann::json;

// Each reader leaves its field alone unless the member is present and of the right form.

const json* member(const json& object, const char* key) {
  // Returns a pointer into `object` rather than a copy, so it is valid only while `object` lives;
  // every caller uses it within a single decode.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void read(const json& object, const char* key, bool& field) {
  // A member of the wrong type, e.g. "sounds": "yes", is ignored rather than converted, so the
  // field keeps its default.
  if (const auto* value = member(object, key); value && value->is_boolean()) field = value->get<bool>();
}

void read(const json& object, const char* key, std::optional<std::string>& field) {
  // A null or non-string member leaves the optional as it was, which in decode means absent.
  if (const auto* value = member(object, key); value && value->is_string()) field = value->get<std::string>();
}

template <class E>
void read(const json& object, const char* key, E& field) {
  const auto* value = member(object, key);
  if (!value || !value->is_string()) return;
  // The string must be accepted by fromRawValue; an unknown name leaves the enum field at its
  // default.
  if (auto parsed = fromRawValue<E>(value->get_ref<const std::string&>())) field = *parsed;
}

// Accepts only whole numbers in 0...4294967295. Unsigned and signed JSON integers are checked
// separately, so a negative such as -1 is rejected instead of wrapping, and floats, strings or a
// missing member give nothing.
std::optional<std::uint32_t> readUInt32(const json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    const auto n = value->get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (value->is_number_integer()) {
    const auto n = value->get<std::int64_t>();
    if (n >= 0 && n <= std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

// The chord is read as a whole: a good key code never goes with the default modifiers.
void read(const json& object, const char* key, HotkeyChord& field) {
  const auto* value = member(object, key);
  if (!value || !value->is_object()) return;
  const auto keyCode = readUInt32(*value, "keyCode");
  const auto modifiers = readUInt32(*value, "modifiers");
  // Both parts must pass readUInt32; if only one is valid, e.g. keyCode 12 with modifiers -1, the
  // whole chord stays at its default.
  if (keyCode && modifiers) field = HotkeyChord{*keyCode, *modifiers};
}

void write(nlohmann::ordered_json& object, const char* key, const std::optional<std::string>& field) {
  // An absent optional writes no key, so a later decode leaves that field absent too.
  if (field) object[key] = *field;
}

}  // namespace

Preferences Preferences::decode(std::optional<std::string_view> data) {
  Preferences p;
  if (!data) return p;
  // An unparseable text becomes a null json through value_or, which the object check below then
  // rejects.
  const json root = platform::JSONReading::parseIfValid(*data).value_or(json());
  if (!root.is_object()) return p;  // also text that is not JSON
  // Keys are read independently, so one bad member, e.g. a string in place of the hotkey object,
  // resets only that field.
  read(root, "engine", p.engine);
  read(root, "whisperModel", p.whisperModel);
  read(root, "parakeetModel", p.parakeetModel);
  read(root, "hotkey", p.hotkey);
  read(root, "tapToLock", p.tapToLock);
  read(root, "removeFillers", p.removeFillers);
  read(root, "spokenLineBreaks", p.spokenLineBreaks);
  read(root, "formatByApp", p.formatByApp);
  read(root, "liveText", p.liveText);
  read(root, "rewriting", p.rewriting);
  read(root, "rewriteBackend", p.rewriteBackend);
  read(root, "rewriteModel", p.rewriteModel);
  read(root, "dictationLanguage", p.dictationLanguage);
  read(root, "microphoneUID", p.microphoneUID);
  read(root, "microphoneName", p.microphoneName);
  read(root, "appearance", p.appearance);
  read(root, "sounds", p.sounds);
  return p;
}

std::string Preferences::encoded() const {
  // Any exception while building or dumping the object ends in the empty-string return below
  // instead of reaching the caller.
  try {
    // ordered_json keeps insertion order, so the output keys always come out in the order written
    // here.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    object["engine"] = rawValue(engine);
    write(object, "whisperModel", whisperModel);
    write(object, "parakeetModel", parakeetModel);
    // Written as a nested object holding both parts, which is the shape the chord reader requires.
    object["hotkey"] = {{"keyCode", hotkey.keyCode}, {"modifiers", hotkey.modifiers}};
    object["tapToLock"] = tapToLock;
    object["removeFillers"] = removeFillers;
    object["spokenLineBreaks"] = spokenLineBreaks;
    object["formatByApp"] = formatByApp;
    object["liveText"] = liveText;
    object["rewriting"] = rewriting;
    object["rewriteBackend"] = rawValue(rewriteBackend);
    write(object, "rewriteModel", rewriteModel);
    write(object, "dictationLanguage", dictationLanguage);
    write(object, "microphoneUID", microphoneUID);
    write(object, "microphoneName", microphoneName);
    object["appearance"] = rawValue(appearance);
    object["sounds"] = sounds;
    // A text holding invalid UTF-8 (a device name, say) is written with U+FFFD in place of the
    // bad bytes rather than failing the whole record, which would reset every setting.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    return {};  // reads back as the default record
  }
}

}  // namespace dorvik
