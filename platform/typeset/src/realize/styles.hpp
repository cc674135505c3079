#pragma once
// The style chain: set rules folded into the styles in force (text, paragraph, alignment and the
// properties of every other element), and an element's properties as its arguments and the rules in
// force give them.
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "eval/value.hpp"
#include "flow/style.hpp"

namespace ov_typeset::lay {

struct Context;

using Props = std::vector<std::pair<std::string, ev::Value>>;

// The styles with a set rule of `elem` applied (document properties are recorded, not styled).
StyleP apply_props(Context& ctx, const StyleP& st, const std::string& elem, const Props& props);
void apply_align(Style& s, ev::Align a);
void apply_align(std::int8_t& h, std::int8_t& v, ev::Align a);
StyleP with_text(const StyleP& st, const std::function<void(TextStyle&)>& f);

// Styles alike in every value (text, paragraph, alignment, element properties) and holding the same
// show rules.
bool same_style(const Style& a, const Style& b);

// A property set by a rule in force, or none.
const ev::Value* prop(const StyleP& st, const char* elem, const char* name);
const ev::Value* page_prop(const StyleP& st, const char* name);
// An element's property: its explicit argument, else the innermost set rule, else none.
const ev::Value* field(const ev::Elem& e, const StyleP& st, const char* name);

// Four sides (left, top, right, bottom) from a sides value: one value for all, or a dictionary of
// left/top/right/bottom/x/y/rest over `base`.
std::array<ev::Value, 4> sides_of(const ev::Value* v, const std::array<ev::Value, 4>& base);

// The text of a string or of content (its text, spaces and bodies).
std::string plain_text(const ev::Value& v);

}  // namespace ov_typeset::lay
