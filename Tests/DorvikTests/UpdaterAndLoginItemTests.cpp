// The update checker (its bundle switch, the service's observed state, the start-up failure,
// gentle reminders and the texts of the settings) and the launch-at-login model.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Dorvik/LaunchAtLoginModel.hpp"
#include "Dorvik/SystemLoginItem.hpp"
#include "Dorvik/UpdateReminder.hpp"
#include "Dorvik/UpdateSettings.hpp"
#include "Dorvik/Updater.hpp"
#include "Platform/LoginItems/InMemoryLoginItems.hpp"
#include "Platform/Updates/InMemorySoftwareUpdater.hpp"
#include "Platform/Updates/SystemSoftwareUpdater.hpp"
#include "Support/TemporaryDirectory.hpp"

using dorvik::Updater;
using dorvik::UpdateReminder;
using platform::InMemorySoftwareUpdater;
using namespace std::chrono_literals;

namespace {

// Each test builds its Updater through make(), which hands it a fake service configured from the
// fixture's fields. service then points at that fake so the test can drive it after the Updater
// owns it.
class UpdaterTest : public ::testing::Test {
 protected:
  // A bundle whose settings file holds `info` (none: no file).
  platform::Bundle bundle(const std::optional<std::string>& info) {
    // The counter gives every call its own folder, so a test can make several bundles without one
    // overwriting another's Info.json.
    const auto resources = folder.path() / ("bundle" + std::to_string(++bundles));
    std::filesystem::create_directories(resources);
    if (info) testsupport::writeFile(resources / "Info.json", *info);
    return platform::Bundle(resources);
  }
  // The default settings turn updates on; tests pass other texts, or std::nullopt for no file at
  // all.
  std::unique_ptr<Updater> make(const std::optional<std::string>& info = R"({"DorvikUpdatesEnabled": true})") {
    return std::make_unique<Updater>(bundle(info), [this](platform::UpdateUserDriverDelegate& delegate) {
      auto made = std::make_unique<InMemorySoftwareUpdater>(delegate);
      // Taken before the unique_ptr is returned, because once it moves into the Updater this raw
      // pointer is the only way back to the fake.
      service = made.get();
      made->setCanCheckForUpdates(true);
      made->setAutomaticallyChecksForUpdates(true);
      // lastCheck and startFailure are read when the factory runs, not when make() is called, so a
      // test sets them before make().
      made->setLastUpdateCheckDate(lastCheck);
      made->setStartFailure(startFailure);
      return made;
    });
  }

  testsupport::TemporaryDirectory folder;
  int bundles = 0;
  InMemorySoftwareUpdater* service = nullptr;
  // Any fixed instant serves; tests only compare it with what the Updater reports.
  std::optional<platform::SoftwareUpdater::Date> lastCheck = platform::SoftwareUpdater::Date(1700000000s);
  std::optional<std::string> startFailure;
};

TEST_F(UpdaterTest, OnlyABooleanTrueInTheBundlesSettingsTurnsUpdatesOn) {
  // Covered cases: no file, an empty object, false, a string, the number 1 and text that is not
  // JSON. Only a JSON boolean true turns updates on.
  for (const std::optional<std::string>& info :
       {std::optional<std::string>(), std::optional<std::string>("{}"),
        std::optional<std::string>(R"({"DorvikUpdatesEnabled": false})"),
        std::optional<std::string>(R"({"DorvikUpdatesEnabled": "YES"})"),
        std::optional<std::string>(R"({"DorvikUpdatesEnabled": 1})"), std::optional<std::string>("not json")}) {
    const auto updater = make(info);
    // With updates off no controller exists, and every query answers false or std::nullopt.
    EXPECT_EQ(updater->controller(), nullptr) << info.value_or("(no file)");
    EXPECT_FALSE(updater->automaticallyChecks());
    EXPECT_EQ(updater->lastCheck(), std::nullopt);
    EXPECT_FALSE(updater->canCheck());
  }
  // The factory never ran for any of the six bundles, so no service was ever made.
  EXPECT_EQ(service, nullptr);
  // A default-constructed Bundle answers std::nullopt for the key.
  EXPECT_EQ(platform::Bundle().infoBoolean("DorvikUpdatesEnabled"), std::nullopt);
}

TEST_F(UpdaterTest, TheServiceIsStartedAndItsStateIsTakenAtOnceAndFollowed) {
  const auto updater = make();
  ASSERT_NE(updater->controller(), nullptr);
  EXPECT_TRUE(service->started());
  EXPECT_TRUE(updater->automaticallyChecks());
  EXPECT_TRUE(updater->canCheck());
  EXPECT_EQ(updater->lastCheck(), lastCheck);
  EXPECT_EQ(updater->startupError(), std::nullopt);

  int canCheckChanges = 0, lastCheckChanges = 0;
  // The returned handles are kept in a and b for the rest of the test while the counters are
  // checked.
  const auto a = updater->observe(Updater::Property::canCheck, [&] { ++canCheckChanges; });
  const auto b = updater->observe(Updater::Property::lastCheck, [&] { ++lastCheckChanges; });
  service->setCanCheckForUpdates(false);
  service->setLastUpdateCheckDate(platform::SoftwareUpdater::Date(1800000000s));
  updater->setAutomaticallyChecks(true);  // equal: nobody is told
  EXPECT_FALSE(updater->canCheck());
  EXPECT_EQ(updater->lastCheck(), platform::SoftwareUpdater::Date(1800000000s));
  // Each service change reaches its observer exactly once.
  EXPECT_EQ(canCheckChanges, 1);
  EXPECT_EQ(lastCheckChanges, 1);

  // Turning automatic checks off when the service refuses leaves them on.
  service->setRefusesAutomaticChecks(true);
  // The request goes straight to the controller; the Updater still reports what the service holds
  // afterwards.
  updater->controller()->setAutomaticallyChecksForUpdates(false);
  EXPECT_TRUE(updater->automaticallyChecks());
}

TEST_F(UpdaterTest, AServiceThatCannotStartIsKeptAndItsFailureShown) {
  startFailure = "The feed's signing key is missing.";
  const auto updater = make();
  // The controller is kept although starting failed, and the failure text is passed through
  // unchanged.
  EXPECT_NE(updater->controller(), nullptr);
  EXPECT_EQ(updater->startupError(), "The feed's signing key is missing.");
  // canCheck follows the fake's own report, set true in make(), even though starting failed.
  EXPECT_TRUE(updater->canCheck());  // what the service reports

  // This build's own service has no feed.
  const auto system = std::make_unique<Updater>(bundle(R"({"DorvikUpdatesEnabled": true})"),
                                                [](platform::UpdateUserDriverDelegate&) {
                                                  return std::make_unique<platform::SystemSoftwareUpdater>();
                                                });
  // The real service cannot start in a test build, and canCheck is false for it.
  EXPECT_EQ(system->startupError(), "No update feed is configured for this build.");
  EXPECT_FALSE(system->canCheck());
}

TEST_F(UpdaterTest, AScheduledUpdateOutOfFocusBecomesAReminderUntilTheUserAttendsOrTheSessionEnds) {
  const auto updater = make();
  int changes = 0;
  updater->onReminderChange = [&] { ++changes; };

  // findUpdate returns true when the service shows the update itself; then no reminder is made and
  // nobody is told.
  EXPECT_TRUE(service->findUpdate("2.1", true, true));  // in focus: the service shows it itself
  EXPECT_EQ(updater->reminder(), UpdateReminder{});
  EXPECT_EQ(changes, 0);

  EXPECT_FALSE(service->findUpdate("2.1", true, false));
  // The version appears in the menu title; changes is now 1.
  EXPECT_EQ(updater->reminder().menuTitle(), "Update available: 2.1\u2026");
  service->findUpdate("2.1", true, false);  // the same version again
  // Finding the same version again raises no second notification.
  EXPECT_EQ(changes, 1);

  service->userAttends("2.1");
  EXPECT_EQ(updater->reminder().menuTitle(), std::nullopt);
  service->finishSession();  // nothing left to clear
  // Attending cleared the reminder (changes 2); finishing a session with nothing to clear tells
  // nobody.
  EXPECT_EQ(changes, 2);

  service->findUpdate("2.2", true, false);
  service->finishSession();
  // 2.2 adds a reminder (3) and the session's end clears it (4).
  EXPECT_EQ(changes, 4);
  // One the user asked for is shown by the service in any case.
  EXPECT_TRUE(service->findUpdate("2.3", false, false));
  EXPECT_EQ(changes, 4);
}

TEST(UpdateTexts, MenuTitleSettingsNoteAndStatusText) {
  UpdateReminder reminder;
  EXPECT_EQ(reminder.menuTitle(), std::nullopt);
  // An empty version gives the title without a version.
  reminder.scheduledUpdateFound("", false);
  EXPECT_EQ(reminder.menuTitle(), "Update available\u2026");
  reminder.scheduledUpdateFound("3.0", true);  // shown in front by the service: no change
  EXPECT_EQ(reminder.menuTitle(), "Update available\u2026");
  reminder.sessionFinished();
  // Finishing the session clears the reminder.
  EXPECT_EQ(reminder.menuTitle(), std::nullopt);

  namespace texts = dorvik::UpdateSettings;
  // true gives no note; false gives the development-build note.
  EXPECT_EQ(texts::note(true), std::nullopt);
  EXPECT_EQ(texts::note(false),
            "Updates are off in development builds. Release builds check updates.dorvik.example for signed updates.");
  // The formatter is injected so the expected text does not depend on the machine's locale or time
  // zone.
  const auto format = [](texts::Date) { return std::string("12 Dec 2025, 10:00"); };
  const std::optional<texts::Date> date = texts::Date(1700000000s);
  EXPECT_EQ(texts::statusText(std::nullopt, std::nullopt, format), "Not checked yet");
  EXPECT_EQ(texts::statusText(std::nullopt, date, format), "Last checked 12 Dec 2025, 10:00");
  // A startup error takes precedence over the last-check date.
  EXPECT_EQ(texts::statusText("no feed", date, format), "Updates can't start: no feed");
  // An empty error still counts as an error: the prefix appears with nothing after it.
  EXPECT_EQ(texts::statusText("", date, format), "Updates can't start: ");
}

TEST(LaunchAtLoginModel, FollowsTheLoginItemWhenAskedAndKeepsTheFailureOfTheLastChange) {
  auto system = std::make_unique<platform::InMemoryLoginItems>();
  auto& items = *system;
  items.setStatus(platform::LoginItemState::requiresApproval);
  // requiresApproval counts as on, with the button to open settings and a note saying where to
  // approve.
  dorvik::LaunchAtLoginModel model(std::make_unique<dorvik::SystemLoginItem>(std::move(system)));
  EXPECT_TRUE(model.state().isOn);
  EXPECT_TRUE(model.state().showsOpenSettings);
  EXPECT_EQ(model.state().note, "Waiting for your approval in System Settings \u203A General \u203A Login Items.");

  int stateChanges = 0, messageChanges = 0;
  const auto a = model.observe(dorvik::LaunchAtLoginModel::Property::state, [&] { ++stateChanges; });
  const auto b = model.observe(dorvik::LaunchAtLoginModel::Property::message, [&] { ++messageChanges; });
  model.reloadState();  // unchanged: nobody is told
  EXPECT_EQ(stateChanges, 0);

  items.refuseChanges("the autostart folder is read-only");
  // The refused change leaves a message and the state the system still reports; stateChanges stays
  // 0 and messageChanges becomes 1.
  model.turn(false);
  ASSERT_TRUE(model.message());
  EXPECT_TRUE(model.message()->starts_with("Couldn't change this: ")) << *model.message();
  EXPECT_TRUE(model.state().isOn);  // what the system reports, not what was asked

  items.refuseChanges(std::nullopt);
  model.turn(false);
  // The successful change clears the message (messageChanges 2) and changes the state once
  // (stateChanges 1).
  EXPECT_EQ(model.message(), std::nullopt);
  EXPECT_FALSE(model.state().isOn);
  EXPECT_EQ(stateChanges, 1);
  EXPECT_EQ(messageChanges, 2);
}

}  // namespace
