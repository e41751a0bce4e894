/*
 * Pasteboard contents saved before a paste are put back only when no saved item lists a type from
 * concealedTypes, matched as exact strings.
 */
#include "DorvikCore/ClipboardPolicy.hpp"

#include <algorithm>

namespace dorvik::ClipboardPolicy {

bool shouldRestore(const std::vector<std::vector<std::string>>& items) {
  return std::none_of(items.begin(), items.end(), [](const std::vector<std::string>& types) {
    return std::any_of(types.begin(), types.end(), [](const std::string& type) {
      return std::find(concealedTypes.begin(), concealedTypes.end(), type) != concealedTypes.end();
    });
  });
}

}  // namespace dorvik::ClipboardPolicy
