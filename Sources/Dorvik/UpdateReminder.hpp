#pragma once

#include <optional>
#include <string>

namespace dorvik {

// The gentle announcement of a scheduled update that the update service did not show in
// front: the status item offers it as a menu item until the user attends to it or the update
// session ends.
struct UpdateReminder {
  std::optional<std::string> availableVersion;

  // A scheduled check found `version`; one shown in front (`inFocus`) needs no reminder.
  void scheduledUpdateFound(const std::string& version, bool inFocus);
  // The user attended to the update, or its session ended: nothing is left to announce.
  void sessionFinished();
  // The update item's title; none while there is nothing to announce.
  std::optional<std::string> menuTitle() const;

  bool operator==(const UpdateReminder&) const = default;
};

}  // namespace dorvik
