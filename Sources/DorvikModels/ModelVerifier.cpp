/*
 * Checks an installed entry's files against their catalogue sizes and SHA-256 digests, file by
 * file in catalogue order, and throws at the first failure. All files are reached through one
 * SafeFolder opened for the entry. After a full hash passes, verified_ records the file's stamp
 * under its full path, and a later cached call compares against it to skip hashing. The mutex is
 * held only around map access, never while hashing.
 */
#include "DorvikModels/ModelVerifier.hpp"

#include <exception>

#include "DorvikModels/FileHasher.hpp"
#include "DorvikModels/ModelVerificationError.hpp"
#include "DorvikModels/SafeFolder.hpp"
#include "DorvikModels/StorePaths.hpp"

namespace dorvik {

ModelVerifier::ModelVerifier(Hash hash) : hash_(std::move(hash)) {}

ModelVerifier::ModelVerifier() : ModelVerifier(FileHasher::sha256) {}

ModelVerifier& ModelVerifier::shared() {
  static ModelVerifier verifier;
  return verifier;
}

void ModelVerifier::verify(const CatalogModel& entry, const ModelStore& store, bool cached) {
  if (entry.files.empty()) return;
  const auto folder = store.folder(entry);
  // A hidden or unsafe folder name is treated like an absent folder and reported as the first file
  // missing.
  auto installed = StorePaths::isSafeFolderName(entry.folder) ? SafeFolder::open(folder) : std::nullopt;
  if (!installed) throw ModelVerificationError::missing(entry.files.front().path);

  const auto stampOf = [](const struct stat& status) {
    return Stamp{static_cast<std::uint64_t>(status.st_ino),
                 {status.st_mtim.tv_sec, status.st_mtim.tv_nsec},
                 {status.st_ctim.tv_sec, status.st_ctim.tv_nsec},
                 status.st_size};
  };

  for (const auto& file : entry.files) {
    const auto status = installed->regularFile(file.path);
    if (!status) throw ModelVerificationError::missing(file.path);
    if (status->st_size != file.bytes) throw ModelVerificationError::changed(file.path);
    const Stamp stamp = stampOf(*status);
    const auto url = folder / file.path;
    const std::string key = url.string();

    if (cached) {
      const std::lock_guard guard(lock_);
      if (const auto found = verified_.find(key); found != verified_.end() && found->second == stamp) continue;
    }

    std::string digest;
    try {
      digest = hash_(url);
    } catch (const std::exception&) {
      throw ModelVerificationError::changed(file.path);
    }
    if (digest != file.sha256) throw ModelVerificationError::changed(file.path);

    // A file written while it was hashed may have been hashed half old, half new.
    const auto after = installed->regularFile(file.path);
    if (!after || stampOf(*after) != stamp) throw ModelVerificationError::changed(file.path);

    // Only a digest-matched file whose stamp did not move during hashing reaches this point, so
    // the cache holds only verified stamps.
    const std::lock_guard guard(lock_);
    verified_[key] = stamp;
  }
}

}  // namespace dorvik
