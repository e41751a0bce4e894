#pragma once

// The routes one decode step of the multilingual Nemotron decoder can take, the rule that picks
// one from what is loaded, and the failure texts of each:
//
//   b3b1  decoder_joint_noencproj, fed the encoder's projected frame "encoder_proj"
//   b2    decoder_joint_argmax, which answers the chosen token itself (no logits to bias)
//   b1    decoder_joint, which answers logits
//   bare  decoder, then joint
//
// The rule is applied afresh at every step, so a model or a vocabulary bias that comes or goes
// between steps takes effect at the next one.

#include <optional>
#include <string_view>

namespace quenvox {

enum class NemotronMultilingualDecodeRoute { b3b1, b2, b1, bare };

// What a decode step could use at the moment it is taken.
struct NemotronMultilingualRouteModels {
  bool decoderJointNoEncProj = false;
  bool decoderJointArgmax = false;
  bool decoderJoint = false;
  bool decoder = false;
  bool joint = false;
  bool vocabularyBias = false;
  bool projectedStep = false;  // the frame's "encoder_proj" step was built

  bool operator==(const NemotronMultilingualRouteModels&) const = default;
};

// B3+B1 when the frame has a projected step; else B2, unless a bias is set and B1 or the bare
// pair can serve instead (B2's token cannot be biased); else B1; else the bare pair; nothing
// when none can serve.
std::optional<NemotronMultilingualDecodeRoute> chooseDecodeRoute(const NemotronMultilingualRouteModels& models);

// The text of ASRError::processingFailed when a route's model leaves out an output it needs.
struct NemotronMultilingualRouteMessages {
  std::string_view b3b1, b2, b1, decoder, joint;

  std::string_view missingOutput(NemotronMultilingualDecodeRoute route, bool jointCall) const;
};

// The frame loop's texts, and those of a frame drained by speculative decoding.
inline constexpr NemotronMultilingualRouteMessages frameLoopMessages{
    "B3+B1 fused decoder_joint_noencproj failed", "Triple-fused decoder_joint_argmax failed",
    "Fused decoder_joint failed", "Decoder failed", "Joint failed"};
inline constexpr NemotronMultilingualRouteMessages drainMessages{"Drain B3+B1 failed", "Drain B2 failed",
                                                                 "Drain B1 failed", "Drain decoder failed",
                                                                 "Drain joint failed"};

inline constexpr std::string_view noDecodePathMessage =
    "No decode path: need a fused decoder_joint (B1/B3/B2) or bare decoder+joint";
// Speculative decoding drains a hit frame with the speculative decoder and, without a fused
// model, the bare joint: a chunk that could not be drained is refused before it is decoded.
inline constexpr std::string_view drainWithoutRouteMessage =
    "Speculative decoding cannot drain a frame: no fused decoder_joint (B1/B3/B2) and no joint is loaded";

}  // namespace quenvox
