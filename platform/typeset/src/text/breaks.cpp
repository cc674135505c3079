/*
 * Builds one ICU line break iterator per locale string on first request and keeps it in a map.
 */
#include "text/breaks.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>

namespace ov_typeset::lay {

LineBreakers::LineBreakers() = default;
LineBreakers::~LineBreakers() = default;

icu::BreakIterator* LineBreakers::line(const std::string& locale) {
  if (auto it = lines_.find(locale); it != lines_.end()) return it->second.get();
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createLineInstance(icu::Locale(locale.c_str()), err));
  if (U_FAILURE(err)) bi.reset();
  // The map keeps ownership, so the pointer is good only while this object lives.
  return lines_.emplace(locale, std::move(bi)).first->second.get();
}

}  // namespace ov_typeset::lay
