#pragma once

#include <cstdint>
#include <string>

namespace quenvox {

// One file of a repository listing: its path inside the repository exactly as the hub lists
// it, and its size in bytes (-1 when the hub gave none).
struct RemoteFile {
  std::string path;
  std::int64_t size = -1;
  bool operator==(const RemoteFile&) const = default;
};

}  // namespace quenvox
