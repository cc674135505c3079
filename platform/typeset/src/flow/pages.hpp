#pragma once
// Pages: the top-level content cut into page runs (at page styles, page(…) bodies and page breaks),
// each run's flow laid out on pages of its style, the page numbers, and the marginals (background,
// header, footer, foreground) of every page.
#include <cstdint>
#include <vector>

#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;

struct Paged {
  std::vector<Page> pages;
  std::vector<StyleP> styles;          // the page style of each page
  std::vector<std::int64_t> numbers;   // the number of each page
};

Paged layout_pages(Context& ctx, std::vector<Child> kids, const StyleP& root);

}  // namespace ov_typeset::lay
