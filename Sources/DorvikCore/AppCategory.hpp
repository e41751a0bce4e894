#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "DorvikCore/RawValue.hpp"

namespace dorvik {

// The kind of the focused application, which decides how dictated text is formatted for it.
// Applications are told apart by their bundle identifier alone, compared exactly; the
// desktop layer maps a focused window's application to one.
class AppCategory {
 public:
  enum Value { prose, chat, code };

  constexpr AppCategory() = default;
  constexpr AppCategory(Value value) : value_(value) {}
  constexpr operator Value() const { return value_; }

  // Editors and terminals whose text is code; any identifier with this prefix is one too.
  static constexpr std::array<std::string_view, 10> codeBundleIDs{
      "com.apple.dt.Xcode",    "com.microsoft.VSCode", "com.todesktop.230313mzl4w4u92",
      "com.apple.Terminal",    "com.googlecode.iterm2", "com.mitchellh.ghostty",
      "dev.warp.Warp-Stable",  "dev.zed.Zed",          "com.sublimetext.4",
      "com.panic.Nova",
  };
  static constexpr std::string_view codeBundleIDPrefix = "com.jetbrains.";

  static constexpr std::array<std::string_view, 8> chatBundleIDs{
      "com.tinyspeck.slackmacgap", "com.hnc.Discord",      "com.apple.MobileSMS",
      "net.whatsapp.WhatsApp",     "ru.keepcoder.Telegram", "org.telegram.desktop",
      "org.whispersystems.signal-desktop", "com.microsoft.teams2",
  };

  // Terminals, whatever their category: text typed there must not run commands.
  static constexpr std::array<std::string_view, 8> terminalBundleIDs{
      "com.apple.Terminal",     "com.googlecode.iterm2", "dev.warp.Warp-Stable",
      "com.github.wez.wezterm", "io.alacritty",          "net.kovidgoyal.kitty",
      "co.zeit.hyper",          "com.mitchellh.ghostty",
  };

  // No application at all is `prose`.
  static AppCategory of(const std::optional<std::string>& bundleID);
  static bool isTerminal(const std::optional<std::string>& bundleID);

 private:
  Value value_ = prose;
};

template <>
struct RawValueTable<AppCategory> {
  static constexpr std::array<std::pair<AppCategory, std::string_view>, 3> entries{{
      {AppCategory::prose, "prose"},
      {AppCategory::chat, "chat"},
      {AppCategory::code, "code"},
  }};
};

}  // namespace dorvik
