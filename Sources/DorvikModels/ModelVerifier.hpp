#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikModels/ModelStore.hpp"

namespace dorvik {

// Re-checks an installed model before it is loaded. A file that passed a full check is
// remembered by its stamp (inode, modification and status-change times, size), so a later
// cached check of an unchanged file costs one status call instead of a re-hash of hundreds
// of megabytes; a rewritten, touched or replaced file no longer matches its stamp.
class ModelVerifier {
 public:
  // Computes a file's SHA-256 as lower-case hexadecimal text; may throw.
  using Hash = std::function<std::string(const std::filesystem::path&)>;

  explicit ModelVerifier(Hash hash);
  ModelVerifier();  // hashes with FileHasher::sha256

  // The verifier the application shares, created on first use.
  static ModelVerifier& shared();

  // Returns when every file of the entry is in the store with its catalogue size and digest;
  // throws ModelVerificationError for the first file that is not, in catalogue order. With
  // `cached`, files whose stamp is unchanged since their last full check are not hashed.
  // Safe to call from several threads at once.
  void verify(const CatalogModel& entry, const ModelStore& store, bool cached);

 private:
  struct Time {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Time&) const = default;
  };
  struct Stamp {
    std::uint64_t inode = 0;
    Time modified;
    Time changed;
    std::int64_t size = 0;
    bool operator==(const Stamp&) const = default;
  };

  std::mutex lock_;                                  // guards verified_ only
  std::unordered_map<std::string, Stamp> verified_;  // by full file-system path
  Hash hash_;
};

}  // namespace dorvik
