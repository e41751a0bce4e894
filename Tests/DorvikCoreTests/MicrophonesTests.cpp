/*
 * Tests Microphones, which turns raw audio device records into a sorted list of input devices. It
 * also resolves a saved choice against that list and downgrades a choice whose device fails to
 * start. MicrophoneChoice then yields the uid to open and the note to show.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "DorvikCore/Microphones.hpp"

using namespace dorvik;

namespace {

using Choice = MicrophoneChoice;

std::vector<std::string> names(const std::vector<AudioInputDevice>& devices) {
  std::vector<std::string> result;
  for (const auto& d : devices) result.push_back(d.name);
  return result;
}

TEST(Microphones, OffersEachRecordingDeviceOnceSortedAsAFileBrowserSorts) {
  // Each record is a uid, a name and a number. As these cases show, a record passes only with a
  // positive number, a non-empty uid and a uid other than the system aggregate's. A repeated uid
  // keeps its first record.
  const std::vector<AudioDeviceRecord> records = {
      {"usb-10", "Mic 10", 1},
      {"speakers", "Speakers", 0},                          // output only
      {"", "Nameless", 2},                                  // no uid
      {"CADefaultDeviceAggregate-123-4", "Aggregate", 2},   // the system's own aggregate
      {"usb-2", "mic 2", 2},
      {"usb-10", "Mic 10 (again)", 1},                      // a repeated uid: the first one wins
      {"broken", "Broken", -1},
      {"usb-1", "Mic 1", 1},
      {"b-first", "Headset", 1},
      {"a-second", "headset", 1},                           // equal to the one before but for case
  };
  const auto devices = Microphones::inputDevices(records, "en_US");
  // Sorting compares digit runs as numbers and ignores case, so "Mic 10" follows "mic 2". The two
  // headsets that differ only in case keep their record order rather than sorting by uid.
  EXPECT_EQ(names(devices), (std::vector<std::string>{"Headset", "headset", "Mic 1", "mic 2", "Mic 10"}));
  EXPECT_EQ(devices[4], (AudioInputDevice{"usb-10", "Mic 10"}));
  EXPECT_TRUE(Microphones::inputDevices({}).empty());
}

// Only the saved uid picks a device, compared exactly. When that uid is absent from the list, the
// choice is missing and carries the saved name, or an empty one, for its note.
TEST(Microphones, ChoosesTheSavedDeviceByUidOnly) {
  const std::vector<AudioInputDevice> devices = {{"usb-1", "USB Mic (new name)"}, {"built-in", "USB Mic"}};
  const struct {
    std::optional<std::string> uid, savedName;
    Choice expected;
  } cases[] = {
      {std::nullopt, std::nullopt, Choice::systemDefault()},
      {std::nullopt, "USB Mic", Choice::systemDefault()},  // a saved name alone chooses nothing
      {"usb-1", "USB Mic", Choice::device({"usb-1", "USB Mic (new name)"})},
      {"gone", "USB Mic", Choice::missing("USB Mic")},     // never matched by name
      {"gone", std::nullopt, Choice::missing("")},
      {"USB-1", std::nullopt, Choice::missing("")},        // uids compare exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Microphones::choose(c.uid, c.savedName, devices), c.expected) << c.uid.value_or("-");
  }
}

TEST(Microphones, FallsBackToFailedWhenTheChosenDeviceDoesNotStart) {
  const Choice chosen = Choice::device({"usb-1", "USB Mic"});
  EXPECT_EQ(Microphones::failedToStart(chosen), Choice::failed("USB Mic"));
  EXPECT_EQ(Microphones::failedToStart(Choice::missing("X")), Choice::missing("X"));
  EXPECT_EQ(Microphones::failedToStart(Choice::systemDefault()), Choice::systemDefault());

  // A device choice survives started() only when the second argument is true and the third false;
  // any other combination marks it failed. Choices that aren't a device pass through unchanged.
  EXPECT_EQ(Microphones::started(chosen, true, false), chosen);
  EXPECT_EQ(Microphones::started(chosen, false, false), Choice::failed("USB Mic"));
  EXPECT_EQ(Microphones::started(chosen, true, true), Choice::failed("USB Mic"));
  EXPECT_EQ(Microphones::started(Choice::systemDefault(), false, true), Choice::systemDefault());
  EXPECT_EQ(Microphones::started(Choice::missing("USB Mic"), false, true), Choice::missing("USB Mic"));
}

TEST(MicrophoneChoice, NotesUidsAndTheSystemDefaultLabel) {
  const struct {
    Choice choice;
    std::optional<std::string> uid, note;
  } cases[] = {
      {Choice::device({"usb-1", "USB Mic"}), "usb-1", std::nullopt},
      {Choice::systemDefault(), std::nullopt, std::nullopt},
      {Choice::missing("USB Mic"), std::nullopt,
       "\u201CUSB Mic\u201D isn't connected, so the system default microphone is used until it is."},
      {Choice::missing(""), std::nullopt,
       "The chosen microphone isn't connected, so the system default microphone is used until it is."},
      {Choice::failed("USB Mic"), std::nullopt, "Couldn't start \u201CUSB Mic\u201D; using the system default."},
      {Choice::failed(""), std::nullopt, "Couldn't start the chosen microphone; using the system default."},
  };
  for (const auto& c : cases) {
    // Only a device choice has a uid to open. Missing and failed choices each get a note, worded
    // generically when the name is empty.
    EXPECT_EQ(c.choice.deviceUID(), c.uid);
    EXPECT_EQ(c.choice.note(), c.note);
  }
  EXPECT_NE(Choice::missing("A"), Choice::failed("A"));

  EXPECT_EQ(Microphones::systemDefaultLabel(std::nullopt), "System default");
  EXPECT_EQ(Microphones::systemDefaultLabel(""), "System default");
  EXPECT_EQ(Microphones::systemDefaultLabel("MacBook Pro Microphone"), "System default (MacBook Pro Microphone)");
}

TEST(AudioInputDevice, HashesByBothFields) {
  // Equality and hashing use both uid and name, so the duplicate collapses and four entries leave
  // three.
  const std::unordered_set<AudioInputDevice> set = {{"a", "Mic"}, {"a", "Mic"}, {"a", "Other"}, {"b", "Mic"}};
  EXPECT_EQ(set.size(), 3u);
}

}  // namespace
