/*
 * Reuses the values of context expressions and show rules when an earlier evaluation at the same
 * site still holds. Both entry points go through one lookup, which replays the questions recorded
 * with each stored value against the current introspector and returns the first value that passes.
 * Otherwise the evaluation runs with its questions recorded, between a snapshot of the context's
 * state and a comparison with it, and the result is stored only if it passes the checks.
 */
#include "flow/memo.hpp"

#include "flow/context.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

namespace {

// Sites asked in many places (a page header's context on every page) keep this many answers.
constexpr std::size_t kMaxEntries = 1024;

// Values alike for a show rule's argument: content and functions the same objects, the rest equal.
bool same_value(const ev::Value& a, const ev::Value& b) {
  // Besides telling types apart, this lets the branches below read b as the type found in a.
  if (a.v.index() != b.v.index()) return false;
  if (auto c = a.get<ev::Content>()) return *c == b.as<ev::Content>();
  if (auto f = a.get<ev::FuncP>()) return *f == b.as<ev::FuncP>();
  if (auto x = a.get<ev::ArgsP>()) return *x == b.as<ev::ArgsP>();
  if (auto x = a.get<ev::ArrayP>()) {
    const auto& y = b.as<ev::ArrayP>();
    if (*x == y) return true;
    if ((*x)->size() != y->size()) return false;
    for (std::size_t i = 0; i < y->size(); ++i)
      if (!same_value((**x)[i], (*y)[i])) return false;
    return true;
  }
  if (auto x = a.get<ev::DictP>()) {
    const auto& y = b.as<ev::DictP>();
    if (*x == y) return true;
    if ((*x)->entries.size() != y->entries.size()) return false;
    // Entries are compared by position, so (a: 1, b: 2) and (b: 2, a: 1) count as different; that
    // costs a new evaluation, never a wrong value.
    for (std::size_t i = 0; i < y->entries.size(); ++i)
      if ((*x)->entries[i].first != y->entries[i].first || !same_value((*x)->entries[i].second, y->entries[i].second))
        return false;
    return true;
  }
  return ev::equal(a, b);
}

// Two elements match only if their fields also come in the same order with alike values.
bool same_elem(const ev::Elem& a, const ev::Elem& b) {
  if (a.kind != b.kind || a.text != b.text || a.name != b.name || a.label != b.label || a.key != b.key ||
      a.applied != b.applied || a.style != b.style || a.body != b.body || a.ctx != b.ctx ||
      a.fields.entries.size() != b.fields.entries.size())
    return false;
  for (std::size_t i = 0; i < a.fields.entries.size(); ++i)
    if (a.fields.entries[i].first != b.fields.entries[i].first ||
        !same_value(a.fields.entries[i].second, b.fields.entries[i].second))
      return false;
  return true;
}

// What an evaluation may change besides its questions' records; one that changed any of it is
// evaluated again each time.
struct State {
  std::size_t warnings, errors, eval_warnings, links, outline;
  // Kept whole, not as a count, because a step from {1, 2} to {1, 3} leaves the size as it was.
  std::vector<std::int64_t> headings;
  std::int64_t notes;
  std::uint32_t rules;
  std::size_t here;
  const Style* styles;
  const Style* page_style;

  explicit State(Context& ctx)
      : warnings(ctx.diag.warning_count()),
        errors(ctx.diag.error_count()),
        eval_warnings(ctx.ev.warnings().size()),
        links(ctx.realized.link_labels.size()),
        outline(ctx.realized.outline.size()),
        headings(ctx.realized.heading_numbers),
        notes(ctx.notes.count()),
        rules(ctx.ev.rules_made()),
        here(ctx.intro.here),
        styles(ctx.intro.styles.get()),
        page_style(ctx.intro.page_style.get()) {}

  bool unchanged(Context& ctx) const {
    return warnings == ctx.diag.warning_count() && errors == ctx.diag.error_count() &&
           eval_warnings == ctx.ev.warnings().size() && links == ctx.realized.link_labels.size() &&
           outline == ctx.realized.outline.size() && headings == ctx.realized.heading_numbers &&
           notes == ctx.notes.count() && rules == ctx.ev.rules_made() && here == ctx.intro.here &&
           styles == ctx.intro.styles.get() && page_style == ctx.intro.page_style.get();
  }
};

// Keeps a record open on the introspector for the length of a scope, closing it even when the
// evaluation throws. The introspector is handed the address of asked, so a copy would close a
// second time without having opened anything.
struct Recording {
  Introspector& intro;
  Introspector::Record asked;
  explicit Recording(Introspector& i) : intro(i) { intro.open(&asked); }
  ~Recording() { intro.close(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;
};

// Looks the site up by key, and runs eval only when no entry fits. A null `it` means a context,
// for which the element comparison is skipped.
template <class Eval>
std::expected<ev::Value, Diagnostic> remembered(Context& ctx, std::pair<const void*, std::uint32_t> key,
                                                std::shared_ptr<const void> keep, const ev::ElemP& it, Eval&& eval) {
  EvalMemo* memo = ctx.memo;
  if (!memo) return eval();
  if (auto found = memo->sites.find(key); found != memo->sites.end())
    for (const auto& e : found->second.entries) {
      if (it && !(e.it && same_elem(*e.it, *it))) continue;
      if (ctx.intro.replay(e.asked)) return e.value;
    }
  State before(ctx);
  Introspector::Record asked;
  std::expected<ev::Value, Diagnostic> v;
  {
    // The inner scope closes the record before the checks and the storing below; asked is moved
    // out first, as it ends with rec.
    Recording rec(ctx.intro);
    v = eval();
    asked = std::move(rec.asked);
  }
  // A failed evaluation is returned but not stored, so it runs and reports again next time.
  if (!v || !before.unchanged(ctx)) return v;
  // The snapshot compares only the start and the end, so a measurement made under other styles in
  // between has to be found here, and it too keeps the value from being stored.
  for (const auto& q : asked)
    if (q.kind == Introspector::Question::Kind::measure && q.style.get() != before.styles) return v;
  EvalMemo::Site& site = memo->sites[key];
  if (!site.keep) site.keep = std::move(keep);
  // With 1024 entries held, the next one pushes out the front, which is the oldest.
  if (site.entries.size() >= kMaxEntries) site.entries.erase(site.entries.begin());
  site.entries.push_back({std::move(asked), *v, it});
  return v;
}

}  // namespace

std::expected<ev::Value, Diagnostic> context_value(Context& ctx, const std::shared_ptr<const ev::ContextExpr>& c) {
  return remembered(ctx, {c.get(), 0}, c, nullptr, [&] { return ctx.ev.eval_context(*c, &ctx.intro); });
}

// The key uses the address of source and the rule's id, so two rules on one element keep separate
// sites. The resolved element may be a new object with the same contents, so it is compared by
// same_elem instead of by address.
std::expected<ev::Value, Diagnostic> show_value(Context& ctx, const ev::StyleEntry& rule, const ev::ElemP& source,
                                                const ev::ElemP& it) {
  return remembered(ctx, {source.get(), rule.id}, source, it,
                    [&] { return ctx.ev.call_show(rule.fn, ev::make_content({it}), &ctx.intro); });
}

}  // namespace ov_typeset::lay
