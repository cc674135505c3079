#pragma once
// Layout-time evaluations remembered across the passes of one compilation. A context or show rule
// evaluated again in the next pass usually asks the same questions (the page here, a measurement in
// the same styles) and gets the same answers; its value is then the one it had, and evaluating it
// again is skipped. An evaluation is remembered only when it changed nothing but its questions'
// records: no warning, error, show rule, counted footnote, numbered heading or named label.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "eval/value.hpp"
#include "introspect/introspect.hpp"
#include "ov_typeset/diagnostic.hpp"

namespace ov_typeset::lay {

struct Context;

struct EvalMemo {
  struct Entry {
    Introspector::Record asked;
    ev::Value value;
    ev::ElemP it;  // a show rule's element, as it was shown
  };
  struct Site {
    std::shared_ptr<const void> keep;  // keeps the site's address from being reused
    std::vector<Entry> entries;        // one per different set of answers, oldest first
  };
  // by the context expression, or by the shown element and the show rule's identity
  std::map<std::pair<const void*, std::uint32_t>, Site> sites;
};

// The value of a context in the current location.
std::expected<ev::Value, Diagnostic> context_value(Context& ctx, const std::shared_ptr<const ev::ContextExpr>& c);

// The value of a show rule applied to `it`, the element `source` realised with its fields resolved.
std::expected<ev::Value, Diagnostic> show_value(Context& ctx, const ev::StyleEntry& rule, const ev::ElemP& source,
                                                const ev::ElemP& it);

}  // namespace ov_typeset::lay
