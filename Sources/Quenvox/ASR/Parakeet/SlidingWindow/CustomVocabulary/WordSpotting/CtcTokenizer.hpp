#pragma once

// The tokenizer of a CTC model folder: a BPE tokenizer read from its "tokenizer.json", with
// the three encodings vocabulary boosting uses (with the word-start marker, without it, both).

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Error.hpp"
#include "Quenvox/ASR/Parakeet/SlidingWindow/CustomVocabulary/WordSpotting/BpeTokenizer.hpp"

namespace quenvox {

class CtcTokenizer {
 public:
  class Error : public platform::Error {
   public:
    enum class Kind { tokenizerNotFound, missingFile, initializationFailed, applicationSupportNotFound };

    static Error tokenizerNotFound(std::filesystem::path folder);
    static Error missingFile(std::string name, std::filesystem::path folder);
    // Keeps the failure beneath and takes its description now.
    static Error initializationFailed(std::exception_ptr underlying);
    static Error applicationSupportNotFound();

    Kind kind() const { return kind_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::string& fileName() const { return fileName_; }
    const std::exception_ptr& underlying() const { return underlying_; }
    std::string localizedDescription() const override;

   private:
    explicit Error(Kind kind) : kind_(kind) {}
    Kind kind_;
    std::filesystem::path folder_;
    std::string fileName_;
    std::exception_ptr underlying_;
    std::string underlyingDescription_;
  };

  // Loads "<folder>/tokenizer.json". Throws Error: tokenizerNotFound (naming the folder) when
  // the file is absent, initializationFailed wrapping any failure of the BPE loader.
  static CtcTokenizer load(const std::filesystem::path& folder);
  // From the default CTC folder: the 110M model's cache folder, whatever variant the caller
  // uses otherwise. Throws applicationSupportNotFound without a home folder.
  static CtcTokenizer load();

  std::vector<std::int64_t> encode(std::string_view text) const;                 // "▁" prepended
  std::vector<std::int64_t> encodeWithoutBoundary(std::string_view text) const;  // no "▁" prepended
  // The marked encoding first, then the unmarked one when it differs.
  std::vector<std::vector<std::int64_t>> encodeVariants(std::string_view text) const;

  const BpeTokenizer& bpeTokenizer() const { return bpeTokenizer_; }

 private:
  explicit CtcTokenizer(BpeTokenizer bpeTokenizer) : bpeTokenizer_(std::move(bpeTokenizer)) {}
  static std::filesystem::path getCtcModelDirectory();

  BpeTokenizer bpeTokenizer_;
};

}  // namespace quenvox
