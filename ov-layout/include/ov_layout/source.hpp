#pragma once
// The markup generator: a document as the one main source the typesetting engine compiles.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_layout/broken.hpp"
#include "ov_model/model.hpp"
#include "ov_model/styles.hpp"
#include "ov_redline/change.hpp"

namespace ov_layout {

// The review state of a change; a change without a recorded state is proposed.
enum class ReviewState { proposed, accepted, rejected, held };

struct BlacklineOptions {
  std::string from;  // label of the version compared from
  std::string to;    // label of the version shown
  std::vector<ov_redline::Change> changes;
  std::map<std::string, ReviewState> states;  // by change id
};

struct Options {
  std::optional<std::uint32_t> toc;  // table-of-contents depth; absent or 0: none
  std::optional<BlacklineOptions> blackline;
};

struct SideFile {
  std::string path;  // virtual path beginning with "/"
  std::string bytes;
  bool operator==(const SideFile&) const = default;
};

struct Generated {
  std::string text;
  std::vector<BrokenRef> broken;
  std::vector<SideFile> files;
};

// Never fails: every document gives a text.
Generated generate(const ov_model::Document& document, const Options& options);

// A string literal of the markup.
std::string markup_literal(std::string_view text);

// One signatory's signature area; `compact` on stand-alone signature pages.
std::string signatory_markup(const ov_model::Signatory& signatory, bool compact);
std::string render_signatory_markup(const ov_model::Signatory& signatory, bool compact);
// Whether a signatory's execution form takes the whole width of the signature block.
bool signatory_full_width(const ov_model::Signatory& signatory);

namespace source {
std::string lit(std::string_view text);
std::string pt(double points);
std::string em(double ems);
std::string font_list(const std::optional<std::string>& family);
// A header or footer slot as a content block, and a whole running line ("none" when empty).
std::string part(std::string_view text);
std::string running(const ov_model::Line& line);
// The six hexadecimal digits of a colour text after its leading "#" characters, or none.
std::optional<std::string> hex_colour(std::string_view colour);
// The top and bottom text edges that give one line of the style Word's line height.
std::pair<std::string, std::string> edges(const ov_model::StyleDef& style);
// A style's text arguments ("font: …", "size: …", "weight: …", "style: …", a checked fill, caps,
// small caps, "top: …", "bottom: …").
std::vector<std::string> text_args(const ov_model::StyleDef& style);
// The estimated width of the clause-number column in points.
double indent_points(const ov_model::Document& document, const ov_model::Numbers& numbers);
}  // namespace source

}  // namespace ov_layout
