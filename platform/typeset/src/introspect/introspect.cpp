#include "introspect/introspect.hpp"

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

std::int64_t answer(const Intro& in, int kind, const std::string& key) {
  switch (kind) {
    case 0: {
      auto it = in.pages.find(key);
      return it == in.pages.end() || it->second.empty() ? 0 : std::int64_t(it->second[0]);
    }
    case 1: {
      auto it = in.pages.find(key);
      if (it == in.pages.end() || it->second.empty()) return 1;
      std::size_t p = it->second[0];
      return p < in.numbers.size() ? in.numbers[p] : 1;
    }
    case 2: return in.numbers.empty() ? 1 : in.numbers.back();
    default: return in.footnotes;
  }
}

namespace {
void collect_tags(const Frame& f, std::size_t page, double ox, double oy, std::vector<LocatedTag>& out) {
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::locate) out.push_back({it.text, it.is_label, {page, ox + it.x, oy + it.y}});
    else if (it.kind == FrameItem::Kind::group && it.group) collect_tags(*it.group, page, ox + it.x, oy + it.y, out);
  }
}
}  // namespace

std::vector<LocatedTag> located_tags(const std::vector<Page>& pages) {
  std::vector<LocatedTag> out;
  for (std::size_t p = 0; p < pages.size(); ++p) collect_tags(pages[p].frame, p, 0, 0, out);
  return out;
}

std::int64_t Introspector::ask(int kind, const std::string& key) {
  std::int64_t a = answer(prev_, kind, key);
  queries_.push_back({kind, key, a});
  if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
  return a;
}

std::optional<std::size_t> Introspector::page_of(const std::string& key) {
  if (key == "@here") return here;
  return std::size_t(ask(0, key));
}

std::optional<std::int64_t> Introspector::page_number_at(const std::string& key) {
  if (key == "@here") return number_of(here);
  return ask(1, key);
}

std::optional<std::int64_t> Introspector::footnote_number_at(const std::string& key) {
  if (key == "@final") return ask(3, "");
  if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
  if (auto n = ctx_.notes.number_of(key)) return *n;
  return std::int64_t(0);
}

std::int64_t Introspector::footnote_number_here() { return ctx_.notes.count(); }

std::optional<std::string> Introspector::page_numbering() {
  if (const ev::Value* n = page_prop(page_style, "numbering"))
    if (auto s = n->get<ev::Str>()) return s->s;
  return std::nullopt;
}

// Content laid out in the styles of the current location in unlimited width and height; its labels
// and footnotes are neither located nor counted.
std::pair<double, double> Introspector::measure(const ev::Content& c) {
  auto st = styles ? styles : std::make_shared<Style>();
  ++ctx_.realized.measuring;
  std::vector<Child> kids = realize(ctx_, c, st);
  auto frames = layout_flow(ctx_, std::move(kids), {kInf, kInf, kInf, here, true});
  --ctx_.realized.measuring;
  double w = 0, h = 0;
  if (!frames.empty()) { w = frames[0].width; h = frames[0].height; }
  return {w, h};
}

std::int64_t Introspector::number_of(std::size_t page) const {
  std::int64_t v = 0;
  for (std::size_t p = 0; p <= page; ++p) {
    auto it = updates_.find(p);
    v = it != updates_.end() ? it->second : v + 1;
  }
  return v;
}

std::vector<std::int64_t> Introspector::page_numbers(std::size_t pages) const {
  std::vector<std::int64_t> out;
  std::int64_t v = 0;
  for (std::size_t p = 0; p < pages; ++p) {
    auto it = updates_.find(p);
    v = it != updates_.end() ? it->second : v + 1;
    out.push_back(v);
  }
  return out;
}

}  // namespace ov_typeset::lay
