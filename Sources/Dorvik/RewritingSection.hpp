#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Dorvik/ModelLibrary.hpp"
#include "Dorvik/ModelRow.hpp"
#include "Dorvik/RunnableModels.hpp"
#include "Dorvik/SettingsControls.hpp"
#include "Dorvik/SettingsEdit.hpp"
#include "DorvikCore/CatalogModel.hpp"
#include "DorvikCore/RewriteBackendPreference.hpp"
#include "DorvikCore/RewriteSetup.hpp"

namespace dorvik {

// The settings' section "Rewriting (on this Mac)": rewriting on or off, the back end, the
// local model, which back end is in use and why the platform model is not, and the local
// models with their downloads, each checked against the machine's memory. Which back end runs
// is decided elsewhere (the store's rewrite setup); this only shows it. Built anew for every
// drawing, with that drawing's judgement of which models run here; it keeps nothing of its own.
class RewritingSection {
 public:
  static constexpr std::string_view title = "Rewriting (on this Mac)";
  static constexpr std::string_view caption =
      "Runs on this Mac: Apple's on-device model or an open model run with llama.cpp. The text never leaves this "
      "Mac. The model loads on first use (the first time can take half a minute) and frees its memory after 5 "
      "minutes unused. Gemma 4 by Google and Qwen3.5 by Alibaba, both Apache-2.0. \u201CUndo that\u201D restores "
      "the original.";

  // `physicalMemory`: the machine's memory in bytes.
  RewritingSection(SettingsEdit edit, ModelLibrary& library, RunnableModels runnable, std::uint64_t physicalMemory)
      : edit_(std::move(edit)), library_(library), runnable_(std::move(runnable)), physicalMemory_(physicalMemory),
        setup_(edit_.store().rewriteSetup()) {}

  // The rewrite models installed, in catalogue order.
  std::vector<CatalogModel> installed() const;
  // The model the local back end stands for: the chosen one, the first installed, the
  // suggested download, or the first of the catalogue.
  CatalogModel localModel() const;
  // The catalogue's rewrite models, the suggested download first.
  std::vector<CatalogModel> models() const;
  std::string inUse() const;

  // Disabled while no back end can rewrite.
  Toggle rewriting() const;
  // The back ends offered; automatic shows the local model where that is the only back end.
  Picker backend() const;
  Picker model() const;
  std::optional<Caption> availabilityNote() const;
  // One row per model; one that does not fit the memory cannot be downloaded and says why.
  std::vector<ModelRow> rows() const;
  // "Needs 16 GB of memory; this Mac has 8 GB." for a model that does not fit; nothing otherwise.
  static std::optional<std::string> memoryNote(const CatalogModel& model, std::uint64_t physicalMemory);

  void setRewriting(bool on) { edit_.set(&Preferences::rewriting, on); }
  void chooseBackend(std::size_t index);
  void chooseModel(std::size_t index);

 private:
  std::vector<RewriteBackendPreference> backendValues() const;
  std::optional<std::size_t> shownBackend() const;

  SettingsEdit edit_;
  ModelLibrary& library_;
  RunnableModels runnable_;
  std::uint64_t physicalMemory_;
  RewriteSetup setup_;  // read once per drawing
};

}  // namespace dorvik
