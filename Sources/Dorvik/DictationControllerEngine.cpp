// Engine loading: which engine the settings and the installed models call for, the check of its
// model files and its load away from the main loop, under tickets so that a load started
// earlier and finished later never overwrites a newer one.

#include "Dorvik/DictationController.hpp"
#include "Dorvik/RunnableModels.hpp"
#include "DorvikApple/AppleTranscriber.hpp"
#include "DorvikCore/AvailableEngines.hpp"
#include "DorvikCore/DictationLanguage.hpp"
#include "DorvikCore/EngineResolver.hpp"
#include "DorvikCore/LanguageInventory.hpp"
#include "DorvikCore/LanguageRouting.hpp"
#include "DorvikCore/ModelCatalog.hpp"
#include "DorvikCore/WhisperLanguages.hpp"
#include "DorvikModels/ModelLocator.hpp"
#include "DorvikParakeet/ParakeetError.hpp"

namespace dorvik {

namespace {

// What the background part of a Whisper load found.
struct WhisperLoad {
  std::shared_ptr<SpeechEngine> engine;  // none when nothing usable was found
  bool changed = false;                  // the store's copy failed its checksum
};

// Finds the file again (it may have gone since the main loop looked), verifies the store's copy
// through the verifier's stamp cache, and loads it. A file shipped beside the program is loaded
// as it is.
WhisperLoad loadWhisperEngine(const std::string& name, const std::string& language, const ModelStore& models,
                              const platform::Bundle& bundle, ModelVerifier& verifier, EngineFactory& engines) {
  const auto file = ModelLocator::whisperFile(name, models, bundle);
  if (!file) return {};
  const CatalogModel* entry = ModelCatalog::whisperModel(name);
  const auto path = entry ? ModelCatalog::whisperFile(*entry) : std::nullopt;
  if (entry && path && *file == models.folder(*entry) / *path) {
    try {
      verifier.verify(*entry, models, true);
    } catch (...) {
      return {nullptr, true};
    }
  }
  try {
    return {engines.whisper(*file, language), false};
  } catch (...) {
    return {};
  }
}

// Whether a Parakeet model is there to load, and intact.
ModelLocator::ModelCheck checkParakeet(const std::string& id, const ModelStore& models, ModelVerifier& verifier) {
  const CatalogModel* entry = ModelCatalog::model(id);
  if (!entry) return ModelLocator::ModelCheck::missing();
  const auto folder = ModelLocator::parakeetFolder(id, models);
  if (!folder) return ModelLocator::ModelCheck::missing();
  try {
    verifier.verify(*entry, models, true);
  } catch (...) {
    return ModelLocator::ModelCheck::changed();
  }
  return ModelLocator::ModelCheck::ready(*folder);
}

// What the background part of a Parakeet load made: the engine, or why the model cannot run
// here when that is why it failed.
struct ParakeetLoad {
  std::shared_ptr<SpeechEngine> engine;
  std::optional<std::string> problem;
};

}  // namespace

void DictationController::reloadEngine() {
  const std::int64_t ticket = loads_.next();
  // The whole load works from the settings and the model lists of this moment. Parakeet
  // models that this build cannot run count as not there.
  onMain([ticket, settings = store_.preferences(),
          whisper = ModelLocator::availableWhisper(services_.models, services_.bundle),
          parakeet = RunnableModels(services_.models).parakeet()](DictationController& self) {
    self.chooseEngine(ticket, settings, whisper, parakeet.runnable, parakeet.problem);
  });
}

void DictationController::chooseEngine(std::int64_t ticket, const Preferences& settings,
                                       const std::vector<std::string>& whisperModels,
                                       const std::vector<std::string>& parakeetModels,
                                       const std::optional<std::string>& parakeetProblem) {
  const auto installed = AppleTranscriber::installedLocales(*services_.recognizer);
  const auto supported = AppleTranscriber::supportedLocales(*services_.recognizer);
  if (!loads_.isCurrent(ticket)) return;
  store_.setAppleInstalledLocales(installed);
  store_.setAppleSupportedLocales(supported);

  const std::vector<std::string> systemLanguages = services_.locale.preferredLanguages();
  const auto appleLanguage = DictationLanguage::resolve(settings.dictationLanguage, systemLanguages,
                                                        DictationLanguage::appleOptions(installed));
  std::optional<EngineChoice> choice;
  if (settings.dictationLanguage) {
    choice = LanguageRouting::engine(*settings.dictationLanguage, settings.engine,
                                     LanguageInventory{installed, supported, parakeetModels, whisperModels},
                                     systemLanguages, settings.whisperModel, settings.parakeetModel);
  }
  if (!choice) {
    choice = EngineResolver::resolve(settings.engine, AvailableEngines{appleLanguage, whisperModels, parakeetModels},
                                     settings.whisperModel, settings.parakeetModel);
  }
  // With nothing to dictate, a model that is there but cannot run says why.
  if (!choice && parakeetProblem) return giveUp(EngineState::cannotRun, *parakeetProblem);
  if (!choice) return giveUp(EngineState::missing);

  const std::string language =
      DictationLanguage::language(*choice, settings.dictationLanguage, systemLanguages, installed);
  if (engine_ && choice == engineChoice_ && language == engineLanguage_) {
    // The engine in use stays. A load superseded by this one may have left the state at
    // `loading`, which would refuse every press: the engine is there, so it is ready.
    if (engineState_ != EngineState::ready) {
      engineState_ = EngineState::ready;
      reportRestingUnlessRecording();
    }
    return;
  }

  switch (choice->kind()) {
    case EngineKind::apple:
      // The platform recogniser loads nothing when made.
      return install(std::make_shared<AppleTranscriber>(choice->as<EngineChoice::Apple>()->locale,
                                                        services_.recognizer),
                     *choice, language);
    case EngineKind::whisper: return loadWhisper(ticket, *choice, language);
    case EngineKind::parakeet: return loadParakeet(ticket, *choice, language);
    case EngineKind::llama: return giveUp(EngineState::missing);  // no speech engine
  }
}

void DictationController::loadWhisper(std::int64_t ticket, const EngineChoice& choice, const std::string& language) {
  const std::string name = choice.as<EngineChoice::Whisper>()->model;
  if (!ModelLocator::whisperFile(name, services_.models, services_.bundle)) return giveUp(EngineState::missing);
  engineState_ = EngineState::loading;
  reportRestingUnlessRecording();
  inBackground(
      [name, code = WhisperLanguages::whisperCode(language, name), models = services_.models,
       bundle = services_.bundle, verifier = &services_.verifier, engines = &services_.engines] {
        return loadWhisperEngine(name, code, models, bundle, *verifier, *engines);
      },
      [ticket, choice, language](DictationController& self, WhisperLoad load) {
        if (!self.loads_.isCurrent(ticket)) return;  // superseded: the engine is released unused
        if (load.engine) return self.install(std::move(load.engine), choice, language);
        self.giveUp(load.changed ? EngineState::changed : EngineState::missing);
      });
}

void DictationController::loadParakeet(std::int64_t ticket, const EngineChoice& choice, const std::string& language) {
  const std::string id = choice.as<EngineChoice::Parakeet>()->model;
  if (!ModelLocator::parakeetFolder(id, services_.models)) return giveUp(EngineState::missing);
  engineState_ = EngineState::loading;
  reportRestingUnlessRecording();
  inBackground(
      [id, models = services_.models, verifier = &services_.verifier] { return checkParakeet(id, models, *verifier); },
      [ticket, choice, language, id](DictationController& self, const ModelLocator::ModelCheck& check) {
        if (!self.loads_.isCurrent(ticket)) return;
        if (std::holds_alternative<ModelLocator::ModelCheck::Changed>(check.value())) {
          return self.giveUp(EngineState::changed);
        }
        const auto* ready = std::get_if<ModelLocator::ModelCheck::Ready>(&check.value());
        if (!ready) return self.giveUp(EngineState::missing);
        self.inBackground(
            [id, folder = ready->location, language, engines = &self.services_.engines]() -> ParakeetLoad {
              try {
                return {engines->parakeet(id, folder, language), std::nullopt};
              } catch (const ParakeetError& error) {
                if (error.kind() == ParakeetError::Kind::unsupportedBundle) return {nullptr, error.localizedDescription()};
                return {};
              } catch (...) {
                return {};
              }
            },
            [ticket, choice, language](DictationController& self, ParakeetLoad load) {
              if (!self.loads_.isCurrent(ticket)) return;
              if (load.problem) return self.giveUp(EngineState::cannotRun, std::move(*load.problem));
              if (!load.engine) return self.giveUp(EngineState::missing);
              self.install(std::move(load.engine), choice, language);
            });
      });
}

void DictationController::install(std::shared_ptr<SpeechEngine> engine, const EngineChoice& choice,
                                  const std::string& language) {
  engine_ = std::move(engine);
  engineChoice_ = choice;
  engineLanguage_ = language;
  engineState_ = EngineState::ready;
  onEngineChange(engineChoice_, engineLanguage_);
  reportRestingUnlessRecording();
}

void DictationController::giveUp(EngineState state, std::string problem) {
  engineProblem_ = std::move(problem);
  engine_.reset();
  engineChoice_.reset();
  engineLanguage_.reset();
  engineState_ = state;
  onEngineChange(std::nullopt, std::nullopt);
  reportRestingUnlessRecording();
}

}  // namespace dorvik
