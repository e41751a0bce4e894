#pragma once

// One page of the hub's tree listing, read while it is parsed: only what the walk uses is
// kept, and each element is counted as the parser reaches it, so a page of millions of tiny
// entries is stopped at the caller's bound and never held as a whole JSON document (which
// costs some twenty times the page).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvox::HFTreePage {

// What the walk uses of one listed entry.
struct Entry {
  std::string path;
  bool isFolder = false;
  std::int64_t size = -1;  // bytes; -1 when the entry gives no usable size

  bool operator==(const Entry&) const = default;
};

// The "file" and "directory" entries of `body`, in order; other entries are skipped. Calls
// `countEntry` for every element of the page, skipped ones included, as it is reached; what
// that throws ends the reading. Throws DownloadError::invalidResponse naming the listing of
// `label` for text that is not JSON (nested deeper than any JSON reader here takes included)
// and for a file entry without a path, and without a reason for a page that is not an array
// of objects.
std::vector<Entry> entries(std::string_view body, const std::string& label, const std::function<void()>& countEntry);

}  // namespace quenvox::HFTreePage
