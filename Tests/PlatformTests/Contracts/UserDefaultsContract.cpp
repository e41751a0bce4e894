/*
 * Contract for the user-defaults store. JSON values are stored under string keys and each key is
 * set, replaced and removed without touching the others. An absent key reads as null through value
 * and as false through boolean. Only a stored JSON boolean true reads as true, and storing null
 * removes a key like removeValue does.
 */
#include "PlatformTests/Contracts/UserDefaultsContract.hpp"

#include <nlohmann/json.hpp>

namespace contracts {

namespace {

using nlohmann::json;

TEST_P(UserDefaultsContract, AbsentKeysReadAsNullAndFalse) {
  auto& defaults = harness->defaults();
  EXPECT_TRUE(defaults.value("preferences").is_null());
  EXPECT_FALSE(defaults.boolean("accessibilityPrompted"));
}

TEST_P(UserDefaultsContract, StoresJSONValuesUnderKeysIndependently) {
  auto& defaults = harness->defaults();
  // A nested object, a mixed-type array and a non-ASCII string test that structure and number
  // types survive the round trip exactly.
  const json preferences = {{"hotkey", {{"keyCode", 49}, {"modifiers", 6144}}}, {"language", "de"}, {"vocabulary", {1, 2.5, "\u2026"}}};
  defaults.setValue("preferences", preferences);
  defaults.setBoolean("accessibilityPrompted", true);
  EXPECT_EQ(defaults.value("preferences"), preferences);
  EXPECT_TRUE(defaults.boolean("accessibilityPrompted"));

  // Replacing an object with a plain string must change the value's type as well, not merge into
  // the old object.
  defaults.setValue("preferences", "replaced");
  EXPECT_EQ(defaults.value("preferences"), json("replaced"));
  defaults.removeValue("preferences");
  EXPECT_TRUE(defaults.value("preferences").is_null());
  // Removing preferences must leave the separate boolean key in place.
  EXPECT_TRUE(defaults.boolean("accessibilityPrompted"));
  defaults.setValue("accessibilityPrompted", nullptr);  // null removes too
  EXPECT_TRUE(defaults.value("accessibilityPrompted").is_null());
}

TEST_P(UserDefaultsContract, OnlyABooleanTrueReadsAsTrue) {
  auto& defaults = harness->defaults();
  // The string "true", the number 1, an empty object and false are each stored under one key and
  // must all read false through boolean.
  for (const json& stored : {json("true"), json(1), json::object(), json(false)}) {
    defaults.setValue("flag", stored);
    EXPECT_FALSE(defaults.boolean("flag")) << stored.dump();
  }
  defaults.setBoolean("flag", true);
  EXPECT_TRUE(defaults.boolean("flag"));
}

}  // namespace

}  // namespace contracts
