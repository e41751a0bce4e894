#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace PasteboardType {
// Text, UTF-8 encoded.
inline constexpr std::string_view plainText = "text/plain;charset=utf-8";
}  // namespace PasteboardType

// One item on the pasteboard: the same content in one or more types, each with its bytes
// (possibly none, as for marker types that carry meaning by being there).
class PasteboardItem {
 public:
  // Sets the bytes of a type; a new type goes after the others, a known one keeps its place.
  void setData(std::string_view type, std::string data);

  // The types in order.
  std::vector<std::string> types() const;
  // The bytes of a type; nothing when the item has no such type.
  std::optional<std::string> data(std::string_view type) const;

  bool operator==(const PasteboardItem&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace platform
