/*
 * Tests the push-to-talk state machine, plus the sound cue for an action, the speech gate over
 * audio samples and the quit policy. PushToTalk takes key down, key up, tick and cancel events,
 * carrying times in seconds, and returns one action per event. Which action comes back depends on
 * the state left by earlier events and on the tapToLock setting. SpeechGate decides from a sample
 * buffer alone, and QuitPolicy maps a single flag to an exit action.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DorvikCore/PushToTalk.hpp"
#include "DorvikCore/QuitPolicy.hpp"
#include "DorvikCore/RecordingSound.hpp"
#include "DorvikCore/SpeechGate.hpp"

using namespace dorvik;

namespace {

using E = PTTEvent;
using A = PTTAction;

// One event and the action handle must return for it.
struct Step {
  PTTEvent event;
  PTTAction action;
};

// tapToLock goes to the constructor. The steps then run in order against one machine, so each
// expected action depends on the earlier steps.
struct Scenario {
  const char* name;
  bool tapToLock;
  std::vector<Step> steps;
};

// A release 0.1 s or 0.29 s after the press is a tap: it cancels, or locks with tapToLock. From
// 0.3 s on, a release stops. A held recording stops on a tick 60 s after the press, and a locked
// one 120 s after the original press. Repeated key downs while held are ignored. A NaN tick does
// nothing, while a NaN release cancels.
TEST(PushToTalk, Scenarios) {
  const Scenario scenarios[] = {
      {"hold stops on release", false, {{E::keyDown(10.0), A::start}, {E::keyUp(10.3), A::stop}}},
      {"short tap cancels", false, {{E::keyDown(10.0), A::start}, {E::keyUp(10.1), A::cancel}}},
      {"short tap locks; limit counts from the press",
       true,
       {{E::keyDown(10.0), A::start},
        {E::keyUp(10.29), A::lock},
        {E::tick(129.9), A::none},
        {E::tick(130.0), A::stop},
        {E::tick(131.0), A::none}}},
      {"a press ends a locked recording; its release finds the machine idle",
       true,
       {{E::keyDown(0), A::start}, {E::keyUp(0.1), A::lock}, {E::keyUp(5), A::none},
        {E::keyDown(5), A::stop}, {E::keyUp(5.2), A::none}}},
      {"held limit",
       false,
       {{E::keyDown(0), A::start}, {E::tick(59.99), A::none}, {E::tick(60.0), A::stop}, {E::keyUp(61), A::none}}},
      {"auto-repeat keeps the first press time",
       false,
       {{E::keyDown(0), A::start}, {E::keyDown(0.2), A::none}, {E::keyUp(0.35), A::stop}}},
      {"escape while held", false, {{E::keyDown(0), A::start}, {E::cancel(), A::cancel}, {E::keyUp(1), A::none}}},
      {"escape while locked", true, {{E::keyDown(0), A::start}, {E::keyUp(0.1), A::lock}, {E::cancel(), A::cancel}}},
      {"idle ignores everything but a press",
       true,
       {{E::cancel(), A::none}, {E::keyUp(1), A::none}, {E::tick(500), A::none}, {E::keyDown(2), A::start}}},
      {"a fresh recording after a stop",
       false,
       {{E::keyDown(0), A::start}, {E::keyUp(1), A::stop}, {E::keyDown(100), A::start}, {E::tick(159), A::none},
        {E::tick(160), A::stop}}},
      {"non-finite times never stop or lock by accident",
       false,
       {{E::keyDown(0), A::start}, {E::tick(NAN), A::none}, {E::keyUp(NAN), A::cancel}}},
  };
  for (const auto& s : scenarios) {
    // A fresh machine for each scenario, so no state carries between them.
    PushToTalk ptt(s.tapToLock);
    for (std::size_t i = 0; i < s.steps.size(); ++i) {
      EXPECT_EQ(ptt.handle(s.steps[i].event), s.steps[i].action) << s.name << ", step " << i;
    }
  }
}

// isHeld stays true while locked, so cancelIfHeld also cancels a locked recording, and only once.
// reset returns to idle without an action, so the later key up is ignored.
TEST(PushToTalk, HeldLockedCancelAndReset) {
  PushToTalk ptt(true);
  EXPECT_FALSE(ptt.isHeld());
  EXPECT_EQ(ptt.cancelIfHeld(), A::none);

  ptt.handle(E::keyDown(0));
  EXPECT_TRUE(ptt.isHeld());
  EXPECT_FALSE(ptt.isLocked());
  ptt.handle(E::keyUp(0.1));
  EXPECT_TRUE(ptt.isHeld());  // a locked recording is still in progress
  EXPECT_TRUE(ptt.isLocked());
  EXPECT_EQ(ptt.cancelIfHeld(), A::cancel);
  EXPECT_FALSE(ptt.isHeld());
  EXPECT_EQ(ptt.cancelIfHeld(), A::none);

  ptt.handle(E::keyDown(1));
  ptt.reset();
  EXPECT_FALSE(ptt.isHeld());
  EXPECT_EQ(ptt.handle(E::keyUp(1.5)), A::none);
}

TEST(RecordingSound, CuesOnlyForStartAndStop) {
  EXPECT_EQ(cue(A::start), RecordingSound::started);
  EXPECT_EQ(cue(A::stop), RecordingSound::stopped);
  for (auto a : {A::none, A::cancel, A::lock}) EXPECT_EQ(cue(a), std::nullopt);
  EXPECT_EQ(systemSoundName(RecordingSound::started), "Tink");
  EXPECT_EQ(systemSoundName(RecordingSound::stopped), "Pop");
  EXPECT_EQ(volume(RecordingSound::started), 0.25f);
  EXPECT_EQ(volume(RecordingSound::stopped), 0.25f);
}

// The smallest sample whose 30 ms window (the other 479 samples silent) has a single-precision
// RMS of exactly 0.01f: sqrt(x * x / 480) == 0.01f.
constexpr float thresholdSample = 0x1.c0b1bep-3f;

// Loud samples are 1.0. The cases show that fewer than 4800 samples is never speech, and that a
// trailing partial window is ignored. One whole window at or above RMS 0.01 is enough, and a NaN
// sample does not count as speech.
TEST(SpeechGate, Cases) {
  auto loud = [](std::size_t n) { return std::vector<float>(n, 1.0f); };
  std::vector<float> tailOnly(5279, 0.0f);  // ten whole windows, then 479 loud samples
  std::fill(tailOnly.begin() + 4800, tailOnly.end(), 1.0f);
  std::vector<float> lastWindow(4800, 0.0f);
  std::fill(lastWindow.begin() + 4320, lastWindow.end(), 0.5f);
  std::vector<float> nanWindow(4800, 0.0f);
  nanWindow[0] = NAN;
  std::vector<float> atThreshold(4800, 0.0f);
  atThreshold[1000] = thresholdSample;
  std::vector<float> belowThreshold(4800, 0.0f);
  // nextafter toward zero gives the next smaller float, whose single-sample window has an RMS just
  // under 0.01f.
  belowThreshold[1000] = std::nextafter(thresholdSample, 0.0f);

  const struct {
    const char* name;
    std::vector<float> samples;
    bool expected;
  } cases[] = {
      {"empty", {}, false},
      {"4799 loud samples", loud(4799), false},
      {"4800 samples of silence", std::vector<float>(4800, 0.0f), false},
      {"4800 loud samples", loud(4800), true},
      {"loud only in the partial window", tailOnly, false},
      {"loud in the last whole window", lastWindow, true},
      {"RMS exactly at the threshold", atThreshold, true},
      {"RMS just below the threshold", belowThreshold, false},
      {"NaN is not speech", nanWindow, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SpeechGate::hasSpeech(c.samples), c.expected) << c.name;
}

// A model still resident after the ten-second unload timeout means exiting at once. Otherwise the
// policy is a normal terminate.
TEST(QuitPolicy, ExitsImmediatelyOnlyWhenTheModelIsStillResident) {
  EXPECT_EQ(QuitPolicy::afterTimeout(true), QuitPolicy::Action::exitImmediately);
  EXPECT_EQ(QuitPolicy::afterTimeout(false), QuitPolicy::Action::terminate);
  EXPECT_EQ(QuitPolicy::unloadTimeout, std::chrono::seconds(10));
}

}  // namespace
