#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "DorvikCore/CatalogModel.hpp"
#include "DorvikCore/ModelResidency.hpp"
#include "DorvikCore/RewriteModel.hpp"
#include "DorvikCore/TextGenerator.hpp"
#include "Platform/Concurrency/Clock.hpp"

namespace dorvik {

// The rewrite model that runs a local catalogue model through a text generator. It loads
// the model on the first request (after re-verifying its files), keeps it between requests
// and lets its owner unload it after idleTimeout seconds without use. Calls take turns: one
// runs at a time on an instance, a whole generation included.
class LocalRewriteModel final : public RewriteModel {
 public:
  static constexpr int maximumTokens = 1000;  // of one reply

  // `now` is the clock idle time is measured on (the system uptime); `verify` re-checks the
  // installed files and throws when they changed. Loads nothing.
  LocalRewriteModel(CatalogModel model, bool installed, std::uint64_t physicalMemory,
                    std::shared_ptr<TextGenerator> generator, std::shared_ptr<const platform::Clock> now,
                    std::function<void()> verify);

  // `unavailable` for an entry without a RewriteModelSpec, then `modelNotDownloaded` when not
  // installed, then `notEnoughMemory` when the model does not fit the memory.
  RewriteAvailability availability() override;
  // Throws RewriteError: `unavailable` as above, `modelFileChanged` when the files fail their
  // check before a load, the generator's own RewriteError, or `modelFailed` for any other
  // failure of the generator.
  std::string respond(const std::string& instructions, const std::string& prompt) override;

  bool isLoaded();
  // Unloads the model when it has been idle for idleTimeout seconds.
  void unloadIfIdle();
  // Unloads the model now, when it is loaded.
  void unload();

  const CatalogModel& model() const { return model_; }

 private:
  RewriteAvailability currentAvailability() const;
  void loadIfNeeded();  // under mutex_

  const CatalogModel model_;
  const bool installed_;
  const std::uint64_t physicalMemory_;
  const std::shared_ptr<TextGenerator> generator_;
  double now() const { return platform::seconds(now_->now()); }

  const std::shared_ptr<const platform::Clock> now_;
  const std::function<void()> verify_;
  std::mutex mutex_;  // serialises every call
  ModelResidency residency_;
};

}  // namespace dorvik
