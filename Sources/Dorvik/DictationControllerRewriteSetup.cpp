// The rewrite setup (which back end rewrites) and the local rewrite model kept to match it:
// adopted without loading anything, unloaded when idle, dropped when the setup moves away from
// it or the application quits.

#include "Dorvik/DictationController.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/RewriteBackendResolver.hpp"
#include "DorvikModels/ModelLocator.hpp"
#include "DorvikRewrite/AppleRewriteModel.hpp"

namespace dorvik {

void DictationController::refreshRewriteSetup() {
  onMain([](DictationController& self) { self.resolveRewriteSetup(); });
}

void DictationController::resolveRewriteSetup() {
  const RewriteAvailability apple = AppleRewriteModel(services_.languageModel).availability();
  const Preferences& settings = store_.preferences();
  const RewriteSetup setup =
      RewriteBackendResolver::resolve(settings.rewriteBackend, settings.rewriteModel, apple,
                                      ModelLocator::installedRewriting(services_.models), services_.physicalMemory);
  store_.setAppleRewriteAvailability(apple);
  store_.setRewriteSetup(setup);
  adopt(setup);
}

void DictationController::adopt(const RewriteSetup& setup) {
  // One adoption at a time. While one waits for the unload of the model it replaces, a newer
  // setup waits its turn (only the newest is kept): adopting beside it would leave a second
  // generator that nothing stops or unloads once the first adoption goes on.
  if (adopting_) {
    pendingSetup_ = setup;
    return;
  }
  const auto* local = setup.backend ? setup.backend->as<RewriteBackend::Local>() : nullptr;
  if (local && localRewriteID_ == local->modelID && localRewrite_) return;
  adopting_ = true;
  std::optional<std::string> modelID;
  if (local) modelID = local->modelID;
  dropLocalRewrite([weak = weak_from_this(), modelID] {
    const auto self = weak.lock();
    if (!self) return;
    if (modelID) self->adoptLocal(*modelID);
    self->adopting_ = false;
    if (auto next = std::exchange(self->pendingSetup_, std::nullopt)) self->adopt(*next);
  });
}

void DictationController::adoptLocal(const std::string& modelID) {
  const CatalogModel* entry = ModelCatalog::model(modelID);
  const auto file = ModelLocator::rewritingFile(modelID, services_.models);
  if (!entry || !file) return;  // rewriting then reports the setup's availability
  localGenerator_ = services_.engines.localGenerator(*file);
  localRewriteID_ = modelID;
  // Loads nothing: the model loads on its first rewrite and verifies its files then, in full.
  localRewrite_ = std::make_shared<LocalRewriteModel>(
      *entry, true, services_.physicalMemory, localGenerator_, services_.mainLoop.sharedClock(),
      [entry, models = services_.models, verifier = &services_.verifier] { verifier->verify(*entry, models, false); });
}

void DictationController::dropLocalRewrite(std::function<void()> done) {
  if (!localRewrite_) {
    if (done) done();
    return;
  }
  // A load or generation under way ends early, so the unload below does not wait for it.
  if (localGenerator_) localGenerator_->requestStop();
  departingGenerator_ = std::exchange(localGenerator_, nullptr);
  localRewriteID_.reset();
  inBackground(
      [model = std::exchange(localRewrite_, nullptr)] {
        model->unload();  // waits until a generation still running has returned
        return true;
      },
      [departing = departingGenerator_, done = std::move(done)](DictationController& self, bool) {
        if (self.departingGenerator_ == departing) self.departingGenerator_.reset();
        if (done) done();
      });
}

void DictationController::unloadIdleRewriteModel() {
  // The model object stays; the next rewrite loads it again.
  if (localRewrite_) services_.background.submit([model = localRewrite_] { model->unloadIfIdle(); });
}

}  // namespace dorvik
