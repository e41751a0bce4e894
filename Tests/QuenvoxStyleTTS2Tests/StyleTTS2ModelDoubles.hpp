#pragma once

// Doubles of the StyleTTS2 stage bundles, with the real feature names and shapes, computing
// simple deterministic values, and the files the family fetches from the hub: the bundles
// under "iteration_3/compiled", the grapheme-to-phoneme assets and the lexicon.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "Support/RecordedBundles.hpp"

namespace styletts2testsupport {

struct StageShape {
  int framesPerToken = 2;   // duration bins per token, each with a saturated logit
  std::int64_t extraSamples = 0;  // samples beyond 300 per frame from the upsampler
  std::int64_t fixedSamples = -1; // when >= 0 the upsampler returns exactly this many
};

// Writes the eight default bundles (and, with `buckets`, the six bucket bundles) into
// `folder`, each recorded under its bundle file name. Text encoder width 4, bert width 8,
// d_en width 6, d width 5.
void writeStageBundles(const std::filesystem::path& folder, std::shared_ptr<testsupport::BundleRecorder> recorder,
                       StageShape shape = {}, bool buckets = true);
void writeBertBundle(const std::filesystem::path& folder, const std::string& fileName,
                     std::shared_ptr<testsupport::BundleRecorder> recorder);

// "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc" and a valid "g2p_vocab.json".
void writeG2PAssets(const std::filesystem::path& folder);
// A lexicon of a few words with the letter names A, I, U, S.
std::string lexiconJSON();

}  // namespace styletts2testsupport
