/*
 * Serialises every public call on one mutex and keeps the load state and idle timing in
 * ModelResidency. respond() checks availability, loads on demand (verifying the files, then
 * loading the generator) and brackets each generation with residency begin and end. unloadIfIdle()
 * and unload() release the generator through the same residency record.
 */
#include "DorvikCore/LocalRewriteModel.hpp"

#include "DorvikCore/LocalPrompt.hpp"
#include "DorvikCore/RewriteError.hpp"

namespace dorvik {

LocalRewriteModel::LocalRewriteModel(CatalogModel model, bool installed, std::uint64_t physicalMemory,
                                     std::shared_ptr<TextGenerator> generator,
                                     std::shared_ptr<const platform::Clock> now, std::function<void()> verify)
    : model_(std::move(model)),
      installed_(installed),
      physicalMemory_(physicalMemory),
      generator_(std::move(generator)),
      now_(std::move(now)),
      verify_(std::move(verify)) {}

RewriteAvailability LocalRewriteModel::currentAvailability() const {
  // The missing spec is checked first, so such an entry reports `unavailable` even when it is also
  // not installed.
  if (!model_.rewrite) return RewriteAvailability::unavailable;
  if (!installed_) return RewriteAvailability::modelNotDownloaded;
  if (!model_.rewrite->fits(physicalMemory_)) return RewriteAvailability::notEnoughMemory;
  return RewriteAvailability::available;
}

RewriteAvailability LocalRewriteModel::availability() {
  std::lock_guard guard(mutex_);
  return currentAvailability();
}

void LocalRewriteModel::loadIfNeeded() {
  // A loaded model was verified when it was loaded and is not checked again.
  if (residency_.isLoaded) return;
  // Only a model about to be loaded is checked: a damaged or replaced file is caught before
  // the library reads it, without hashing gigabytes on every request.
  try {
    verify_();
  } catch (...) {
    // Any failure of the check, of whatever type, becomes `modelFileChanged`, and the generator is
    // never asked to load.
    throw RewriteError::modelFileChanged();
  }
  try {
    generator_->load();
  } catch (const RewriteError&) {
    throw;
  } catch (...) {
    throw RewriteError::modelFailed();
  }
  // The model is marked loaded only after both steps succeed, so a failed load leaves it unloaded
  // and the next request verifies and loads again.
  residency_.loaded();
}

std::string LocalRewriteModel::respond(const std::string& instructions, const std::string& prompt) {
  std::lock_guard guard(mutex_);
  const RewriteAvailability availability = currentAvailability();
  // Checked before any load, so an unavailable model never touches the generator.
  if (availability != RewriteAvailability::available) throw RewriteError::unavailable(availability);
  loadIfNeeded();

  residency_.begin();
  try {
    // `model_.rewrite` is present here because the availability check above passed.
    std::string reply = generator_->generate(LocalPrompt::segments(model_.rewrite->format, instructions, prompt),
                                             maximumTokens);
    // Every path out of the generation, success or failure, ends the residency with the current
    // time.
    residency_.end(now());
    return reply;
  } catch (const RewriteError&) {
    residency_.end(now());
    throw;
  } catch (...) {
    residency_.end(now());
    throw RewriteError::modelFailed();
  }
}

bool LocalRewriteModel::isLoaded() {
  std::lock_guard guard(mutex_);
  return residency_.isLoaded;
}

void LocalRewriteModel::unloadIfIdle() {
  std::lock_guard guard(mutex_);
  // The residency decides from the current uptime whether the idle time has passed.
  if (!residency_.shouldUnload(now())) return;
  generator_->unload();
  residency_.unloaded();
}

void LocalRewriteModel::unload() {
  std::lock_guard guard(mutex_);
  if (!residency_.isLoaded) return;
  generator_->unload();
  residency_.unloaded();
}

}  // namespace dorvik
