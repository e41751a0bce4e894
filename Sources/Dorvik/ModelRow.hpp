#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/RunnableModels.hpp"
#include "DorvikCore/CatalogModel.hpp"

namespace dorvik {

// One downloadable model as a row of the settings: its name, a details line (languages, size,
// licence), an optional note, the failure of its last download or removal, and the one control
// its state offers: "Download" (not installed, failed), a progress bar with "Cancel"
// (downloading) or "Remove" (installed). A model this build cannot run says so in its note
// and offers no download.
struct ModelRow {
  enum class Control { download, progress, remove, none };

  static constexpr std::string_view cannotRunNote = "Needs a neural runtime this system lacks";

  CatalogModel model;
  ModelLibrary::State state = ModelLibrary::State::notInstalled();
  std::function<void()> download;
  std::function<void()> cancel;
  std::function<void()> remove;
  std::optional<std::string> note;  // shown in orange under the details
  bool downloadDisabled = false;
  std::optional<std::string> removalFailure;
  bool runsHere = true;

  // A row of `library`'s entry whose buttons call the library; whether the model runs here is
  // taken from `runnable`.
  static ModelRow of(const CatalogModel& model, ModelLibrary& library, const RunnableModels& runnable);

  // "languages · size · licence".
  std::string details() const;
  // The failure shown in red: the download's message, else the removal's.
  std::optional<std::string> failure() const;
  Control control() const;
  // The fraction the progress bar shows while downloading; 0 otherwise.
  double fraction() const;
};

}  // namespace dorvik
