/*
 * Compares UTF-8 strings with an ICU collator made for a locale. It falls back to the root locale
 * when the wanted collator cannot be made, and to plain byte comparison when ICU cannot take the
 * input.
 */
#include "Platform/Text/StandardCollator.hpp"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include <unicode/coll.h>
#include <unicode/locid.h>

namespace platform {

struct StandardCollator::Impl {
  std::unique_ptr<icu::Collator> collator;
};

namespace {

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) return nullptr;
  // Secondary strength tells accents apart but not case; numeric collation reads digit runs
  // as numbers.
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  if (U_FAILURE(status)) return nullptr;
  return collator;
}

}  // namespace

StandardCollator::StandardCollator(std::string_view locale) : impl_(std::make_unique<Impl>()) {
  const icu::Locale wanted = locale.empty() ? icu::Locale::getDefault() : icu::Locale(std::string(locale).c_str());
  impl_->collator = makeCollator(wanted);
  // Root collation data is the last resort; without it, construction throws rather than leave a
  // null collator.
  if (!impl_->collator) impl_->collator = makeCollator(icu::Locale::getRoot());
  if (!impl_->collator) throw std::runtime_error("ICU collation data unavailable");
}

StandardCollator::~StandardCollator() = default;
// A move takes over the Impl pointer and leaves the moved-from collator without one.
StandardCollator::StandardCollator(StandardCollator&&) noexcept = default;
StandardCollator& StandardCollator::operator=(StandardCollator&&) noexcept = default;

int StandardCollator::compare(std::string_view a, std::string_view b) const {
  // ICU takes lengths as int32_t, so longer strings are compared byte by byte instead.
  constexpr auto limit = static_cast<std::size_t>(std::numeric_limits<int32_t>::max());
  if (a.size() > limit || b.size() > limit) return a.compare(b);  // beyond what ICU can take
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult result =
      impl_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                   icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  // The result is reduced to -1, 0 or 1. At secondary strength "Apple" and "apple" give 0, and
  // numeric collation puts "file2" before "file10".
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

}  // namespace platform
