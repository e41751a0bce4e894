#pragma once

// Opening at login on XDG desktops: an autostart entry, "<id>.desktop" in the "autostart"
// folder under the user's configuration folder, that runs the application's executable.
// Every call reads the folder anew; nothing is kept between calls.

#include <cstdint>
#include <filesystem>
#include <string>

#include "Platform/Core/Environment.hpp"
#include "Platform/Files/StandardFolders.hpp"
#include "Platform/LoginItems/LoginItems.hpp"

namespace platform {

class AutostartLoginItems final : public LoginItems {
 public:
  // The most bytes an entry may hold; a larger one is read as no entry. An entry is a few
  // lines, a few KiB even with its name in a hundred languages: 256 KiB is far above that.
  static constexpr std::uintmax_t maxEntryBytes = 256 * 1024;

  struct Application {
    std::string id;                   // the entry's file name without ".desktop"
    std::string name;                 // shown by the desktop's list of startup programs
    std::filesystem::path executable; // absolute
  };

  explicit AutostartLoginItems(Application application,
                               Environment env = StandardFolders::processEnvironment);

  // Not registered without an entry (or with one that cannot be read, or holds more than
  // maxEntryBytes), or with one the desktop skips (hidden or switched off);
  // not found when the entry's program is not an executable file; enabled otherwise.
  LoginItemState status() const override;
  // Writes the entry atomically, replacing any entry of the same name. Throws FileError.
  void registerItem() override;
  // Removes the entry. Throws FileError.
  void unregisterItem() override;

  // The entry's path. Throws FileError when there is no home folder to find it under.
  std::filesystem::path entryFile() const;

 private:
  Application application_;
  Environment env_;
};

}  // namespace platform
