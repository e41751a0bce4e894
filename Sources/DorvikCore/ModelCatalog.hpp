#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "DorvikCore/CatalogModel.hpp"

// The fixed set of speech and rewrite models the application downloads, stores and verifies.
// Built once on first use; every function may run on any thread.
namespace dorvik::ModelCatalog {

// The public model hub every application model is fetched from, over https only.
inline constexpr std::string_view hubHost = "huggingface.co";

const CatalogModel& whisperTurbo();
const CatalogModel& whisperSmallEn();
const CatalogModel& whisperSmall();
const CatalogModel& whisperBaseEn();
const CatalogModel& whisperTinyEn();
const CatalogModel& gemma4E2B();
const CatalogModel& qwen35_2B();
const CatalogModel& parakeetV2();
const CatalogModel& parakeetV3();

// Groups, in display order.
std::span<const CatalogModel> parakeet();   // parakeetV2, parakeetV3
std::span<const CatalogModel> whisper();    // turbo, small.en, small, base.en, tiny.en
std::span<const CatalogModel> speech();     // parakeet, then whisper
std::span<const CatalogModel> rewriting();  // gemma4E2B, qwen35_2B
std::span<const CatalogModel> all();        // speech, then rewriting

// The entry whose id is exactly `id`, or nothing.
const CatalogModel* model(std::string_view id);
// The Whisper entry whose first file is exactly `file`: Whisper models are chosen by file name.
const CatalogModel* whisperModel(std::string_view file);
// The first file's path of a Whisper entry with files; nothing for any other entry.
std::optional<std::string> whisperFile(const CatalogModel& entry);

}  // namespace dorvik::ModelCatalog
