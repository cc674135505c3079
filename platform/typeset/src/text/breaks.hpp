#pragma once
// ICU line break iterators by locale, made once and reused for every paragraph of a layout pass.
#include <map>
#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace ov_typeset::lay {

class LineBreakers {
 public:
  LineBreakers();
  ~LineBreakers();
  LineBreakers(const LineBreakers&) = delete;
  LineBreakers& operator=(const LineBreakers&) = delete;

  // The line break iterator of a locale ("en", "de_CH"), or null when ICU has none; the caller sets
  // its text before each use. A locale ICU refused is not asked for again.
  icu::BreakIterator* line(const std::string& locale);

 private:
  std::map<std::string, std::unique_ptr<icu::BreakIterator>, std::less<>> lines_;
};

}  // namespace ov_typeset::lay
