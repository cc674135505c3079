// Evaluation of the syntax tree: scopes, operators, joining, closures, calls, set and show rules.
#include "eval/eval.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "base/format.hpp"
#include "base/utf8.hpp"

namespace ov_typeset::ev {

using syn::K;
using syn::Node;

namespace {

// native() tells these apart by string comparison, so a name added here without a branch there
// fails when it is called.
const char* const kNatives[] = {"luma", "rgb", "str", "numbering", "counter", "here", "measure"};
// The order matters: the switch in std_library() picks the axis and the value from the position in
// this list.
const char* const kAlignNames[] = {"left", "center", "right", "start", "end", "top", "horizon", "bottom"};

// A picture's path against the main source's folder, "." and ".." taken out; none when it climbs
// above the root.
std::optional<std::string> resolve_path(const std::string& main, const std::string& path) {
  std::string full = path;
  // When main has no slash, rfind gives npos, npos + 1 wraps to 0 and the folder is empty, so the
  // path counts from the root. A path with a leading slash skips the folder altogether.
  if (full.empty() || full[0] != '/') full = main.substr(0, main.rfind('/') + 1) + full;
  std::vector<std::string> parts;
  std::size_t i = 0;
  // Cuts the path at slashes and keeps a stack of folder names. With main "/doc/a.typ" and path
  // "../img/x.png" the joined text is "/doc/../img/x.png": doc is pushed, ".." pops it, img and
  // x.png are pushed, and the result is "/img/x.png". After the last piece i becomes size + 1,
  // which ends the loop.
  while (i <= full.size()) {
    std::size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string seg = full.substr(i, j - i);
    if (seg == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// The standard library's names: element functions, natives, modules and alignments. Built once
// and never changed, so every evaluator (on any thread) reads it and shares its function values.
const std::unordered_map<std::string_view, Value>& std_library() {
  // A function-local static is initialised once even when several threads reach it together. The
  // keys are views and own nothing, so the names they point to have to stay alive as long as the
  // table is used.
  static const std::unordered_map<std::string_view, Value> table = [] {
    std::unordered_map<std::string_view, Value> t;
    auto func = [](Func::Kind kind, std::string_view name) {
      auto f = std::make_shared<Func>();
      f->kind = kind;
      f->name = std::string(name);
      return Value(FuncP(f));
    };
    // A name with a dot, such as table.cell, gets no entry here. field_of() finds it from the
    // function named before the dot.
    for (const ElemSpec& es : elem_specs())
      if (es.name.find('.') == std::string::npos) t.emplace(es.name, func(Func::Kind::element, es.name));
    // emplace keeps an entry that is already there, so a native can't displace an element function
    // of the same name.
    for (const char* n : kNatives) t.emplace(n, func(Func::Kind::native, n));
    t.emplace("calc", Value(Module{"calc"}));
    for (int i = 0; i < 8; ++i) {
      Align a;
      // start gets the same value as left, and end the same as right. Each name sets one axis
      // only; add() joins two of them and reads a value of 0 or more as an axis that is set.
      switch (i) {
        case 0: case 3: a.h = 0; break;
        case 1: a.h = 1; break;
        case 2: case 4: a.h = 2; break;
        case 5: a.v = 0; break;
        case 6: a.v = 1; break;
        case 7: a.v = 2; break;
      }
      t.emplace(kAlignNames[i], Value(a));
    }
    return t;
  }();
  return table;
}

}  // namespace

// Walks the tree on behalf of one entry point. It holds the position of the walk, namely scope and
// block depth, while warnings, rule ids, hooks and the call depth live in the Evaluator and are
// shared by the Impl objects made for it. Errors raised by fail() travel as EvalError up to the
// four entry points near the end, which turn them into diagnostics.
struct Evaluator::Impl {
  Evaluator& ev;
  // The innermost binding. A scope is a linked list with one name per node, so keeping and putting
  // back this pointer is enough to open and close a block, and a closure holds on to exactly the
  // chain it captured.
  ScopeP scope;
  // Content blocks and code blocks raise it while they run, and function bodies start at 1. Set
  // rules for page and document, and page breaks that aren't weak, are refused when it is above 0.
  int block_depth = 0;  // 0 at the top level of the file

  // Never returns, so code after a failed check may rely on the checked value. A null node leaves
  // the span at its default.
  [[noreturn]] void fail(const Node* n, std::string msg, std::vector<std::string> hints = {}) {
    Diagnostic d;
    d.severity = Severity::error;
    d.message = std::move(msg);
    d.hints = std::move(hints);
    if (n) d.span = ev.span_of(n);
    throw EvalError{std::move(d)};
  }
  // Records the message and lets evaluation go on. The list belongs to the Evaluator, so it is
  // still there after this Impl is gone.
  void warn(const Node* n, std::string msg, std::vector<std::string> hints = {}) {
    Diagnostic d;
    d.severity = Severity::warning;
    d.message = std::move(msg);
    d.hints = std::move(hints);
    if (n) d.span = ev.span_of(n);
    ev.warnings_.push_back(std::move(d));
  }

  // Puts a new node in front and leaves the parent chain as it was. A second let of the same name
  // therefore shadows the first, while closures made in between still see the old value.
  static ScopeP bind(ScopeP parent, std::string name, Value v) {
    auto s = std::make_shared<Scope>();
    s->parent = std::move(parent);
    s->name = std::move(name);
    s->value = std::move(v);
    return s;
  }

  // ------------------------------------------------------------ lookup
  static std::optional<Value> lookup(const ScopeP& sc, std::string_view name) {
    // The nearest binding wins and the library is asked last, so a document may reuse a library
    // name for its own value.
    for (const Scope* s = sc.get(); s; s = s->parent.get())
      if (s->name == name) return s->value;
    const auto& lib = std_library();
    if (auto it = lib.find(name); it != lib.end()) return it->second;
    return std::nullopt;
  }

  // ------------------------------------------------------------ markup
  // A pending set/show marker: the rest of the block from `index` is styled or transformed.
  struct Marker {
    // The number of items collected before the rule was met; items from this position on are
    // affected. One of entry and apply is set and the other is null, which is how finish_markers()
    // tells wrapping from calling.
    std::size_t index;
    StyleEntryP entry;  // set/show-set/show-fn
    FuncP apply;        // `show: f`
    const Node* site;
  };

  // Applies the markers from last to first, so that a later rule ends up inside an earlier one.
  // With items a b c and set rules at 1 and 2, the first pass wraps c and leaves a, S(c); the
  // second wraps b and S(c) and leaves a, S(b S(c)). Going backwards also keeps the earlier
  // indexes valid, because each pass changes only what lies at or after its own index.
  Content finish_markers(std::vector<ElemP> items, std::vector<Marker>& markers) {
    for (auto it = markers.rbegin(); it != markers.rend(); ++it) {
      std::vector<ElemP> rest(items.begin() + std::ptrdiff_t(it->index), items.end());
      items.resize(it->index);
      Content body = make_content(std::move(rest));
      if (it->entry) {
        auto e = std::make_shared<Elem>();
        e->kind = EK::Styled;
        e->style = it->entry;
        e->body = body;
        items.push_back(e);
      } else {
        Args a;
        a.pos.push_back(Value(body));
        // The function receives the whole rest as one content argument, and whatever it returns
        // stands in place of that rest. A result that can't be shown as content is an error at the
        // show rule.
        Value r = call_func(it->apply, a, it->site);
        auto c = display(r);
        if (!c) fail(it->site, c.error());
        items.insert(items.end(), (*c)->begin(), (*c)->end());
      }
    }
    return make_content(std::move(items));
  }

  // Builds one flat list of elements and notes set and show rules as markers, which are applied
  // once the end is reached. Names bound by let here end with this markup. The block depth isn't
  // touched: the ContentBlock case raises it, so the root markup of the file runs at 0.
  Content eval_markup(const Node& m) {
    ScopeP saved = scope;
    std::vector<ElemP> items;
    std::vector<Marker> markers;
    for (const auto& k : m.kids) {
      switch (k->kind) {
        case K::Text: {
          auto e = std::make_shared<Elem>();
          e->kind = EK::Text;
          e->text = k->text;
          e->site = k;
          items.push_back(e);
          break;
        }
        case K::Space: {
          auto e = std::make_shared<Elem>();
          e->kind = EK::Space;
          items.push_back(e);
          break;
        }
        case K::Parbreak: {
          auto e = std::make_shared<Elem>();
          e->kind = EK::Parbreak;
          items.push_back(e);
          break;
        }
        case K::Strong: {
          auto e = std::make_shared<Elem>();
          e->kind = EK::Elem;
          e->name = "strong";
          e->fields.set("body", Value(eval_markup(*k)));
          e->site = k;
          items.push_back(e);
          break;
        }
        // Passing the current item count makes the rule start here, so items already collected are
        // left as they are.
        case K::Let: case K::Set: case K::Show:
          statement(*k, items.size(), markers);
          break;
        default: {
          // An expression inside markup is shown as content, and its elements are spliced into the
          // list rather than nested as one item.
          Value v = eval(*k);
          auto c = display(v);
          if (!c) fail(k.get(), c.error());
          items.insert(items.end(), (*c)->begin(), (*c)->end());
        }
      }
    }
    Content out = finish_markers(std::move(items), markers);
    scope = saved;
    return out;
  }

  // let/set/show in a block; markers style the rest of the block
  void statement(const Node& st, std::size_t index, std::vector<Marker>& markers) {
    // A let with parameters builds a closure and evaluates nothing yet. Because the closure
    // captures the scope before the new binding is made, its own name inside the body means an
    // outer binding of that name, or is an unknown variable when there is none.
    if (st.kind == K::Let) {
      Value v;
      if (st.has_params) {
        auto c = std::make_shared<Closure>();
        c->params = st.params;
        c->body = st.kids[0];
        c->scope = scope;  // its own name is not bound yet
        c->name = st.text;
        check_params(st, c->params);
        auto f = std::make_shared<Func>();
        f->kind = Func::Kind::closure;
        f->closure = c;
        f->name = st.text;
        v = Value(FuncP(f));
      } else {
        v = eval(*st.kids[0]);
      }
      // Bound after the value is ready, so "let x = x + 1" reads the previous x.
      scope = bind(scope, st.text, std::move(v));
      return;
    }
    if (st.kind == K::Set) {
      // A null entry means that the rule's condition was false, and then no marker is left behind.
      if (auto e = set_rule(st)) markers.push_back({index, e, nullptr, &st});
      return;
    }
    // show
    const Node* sel = st.kids[0].get();
    const Node& body = *st.kids[1];
    if (!sel) {
      // Without a selector only a function makes sense, since it gets the rest of the block as its
      // argument. A set rule in this place has no element to be tied to.
      if (body.kind == K::Set) fail(&st, "unsupported show selector");
      Value f = eval(body);
      auto fp = f.get<FuncP>();
      if (!fp) fail(&body, std::string("expected function, found ") + type_name(f));
      markers.push_back({index, nullptr, *fp, &st});
      return;
    }
    // Only these three targets are accepted. The name comes from the syntax alone, without a scope
    // lookup, so an alias bound by let doesn't work as a selector although it does in a set rule.
    std::string name = target_name(*sel);
    if (name != "heading" && name != "footnote.entry" && name != "table") fail(sel, "unsupported show selector");
    auto entry = std::make_shared<StyleEntry>();
    entry->selector = name;
    // Each show rule with a selector takes a fresh number from the Evaluator, so ids don't repeat
    // between Impl objects. The number is used up even when a conditional set inside the rule
    // turns out false.
    entry->id = ev.next_rule_++;
    entry->site = st.kids[1];
    if (body.kind == K::Set) {
      // The inner set rule supplies only the element and its properties; the selector stays that
      // of the show rule. With show_set true, page and document are refused at any depth.
      auto inner = set_rule(body, /*show_set=*/true);
      if (!inner) return;
      entry->kind = StyleEntry::Kind::show_set;
      entry->elem = inner->elem;
      entry->props = inner->props;
    } else {
      // The body is evaluated here to learn which form the rule has. For a constant that value is
      // then dropped: the closure built below holds the expression itself and evaluates it again
      // on each call, in the scope of the rule.
      Value f = eval(body);
      if (auto fp = f.get<FuncP>()) {
        entry->fn = *fp;
      } else if (f.is<Content>() || f.is<Str>() || f.is<NoneV>()) {
        // a constant replacement: a closure that ignores its argument
        auto c = std::make_shared<Closure>();
        syn::Param p;
        // A placeholder uses up the element passed by call_show() without binding a name, so the
        // arity check in call_closure() is met.
        p.kind = syn::Param::Kind::placeholder;
        p.name = "_";
        c->params.push_back(p);
        c->body = st.kids[1];
        c->scope = scope;
        auto fn = std::make_shared<Func>();
        fn->kind = Func::Kind::closure;
        fn->closure = c;
        entry->fn = fn;
      } else {
        fail(&body, std::string("expected function, found ") + type_name(f));
      }
      entry->kind = StyleEntry::Kind::show_fn;
    }
    markers.push_back({index, entry, nullptr, &st});
  }

  // Runs when the function is created, so a bad parameter list is reported even if the function is
  // never called. The sink's name counts as well, so (a, ..a) is a duplicate, while placeholders
  // are left out and "_" may appear several times.
  void check_params(const Node& site, const std::vector<syn::Param>& ps) {
    int sinks = 0;
    std::vector<std::string> seen;
    for (const auto& p : ps) {
      if (p.kind == syn::Param::Kind::sink && ++sinks > 1) fail(&site, "only one argument sink is allowed");
      if (p.kind != syn::Param::Kind::placeholder) {
        if (std::find(seen.begin(), seen.end(), p.name) != seen.end()) fail(&site, "duplicate parameter: " + p.name);
        seen.push_back(p.name);
      }
    }
  }

  // Joins nested fields from the left: the field "entry" on the identifier "footnote" gives
  // "footnote.entry". Anything other than identifiers and fields is an error.
  std::string target_name(const Node& t) {
    if (t.kind == K::Ident) return t.text;
    if (t.kind == K::Field) return target_name(*t.kids[0]) + "." + t.text;
    fail(&t, "expected identifier");
  }

  // Checks the target, evaluates arguments and condition, and returns an entry of type-checked
  // properties. It returns null when the condition is false, and both callers have to test for
  // that.
  StyleEntryP set_rule(const Node& st, bool show_set = false) {
    std::string name = target_name(*st.kids[0]);
    // the target must be an element function in scope
    auto fv = st.kids[0]->kind == K::Ident ? lookup(scope, name) : std::optional<Value>{};
    const ElemSpec* spec = elem_spec(name);
    // A plain name goes through the scope, so after "let h = heading" a set rule on h applies to
    // heading, and a name shadowed by a number is refused. A dotted name skips this step and
    // relies on the spec found for the joined name.
    if (st.kids[0]->kind == K::Ident) {
      if (!fv) fail(st.kids[0].get(), "unknown variable: " + name);
      auto fp = fv->get<FuncP>();
      if (!fp || (*fp)->kind != Func::Kind::element) fail(st.kids[0].get(), "only element functions can be used in set rules");
      spec = elem_spec((*fp)->name);
      name = (*fp)->name;
    }
    if (!spec) fail(st.kids[0].get(), "only element functions can be used in set rules");
    if (!spec->supported) fail(st.kids[0].get(), name + " is not supported by this engine yet");
    // In a set rule these two work only at depth 0, outside blocks and function bodies.
    if ((name == "page" || name == "document") && (block_depth > 0 || show_set))
      fail(&st, name + " can only be set at the top level");
    // Arguments are evaluated before the condition, so an error inside them is reported even when
    // the rule is switched off. Their names and types are checked only after the condition has
    // held.
    Args args = eval_args(st);
    if (st.kids.size() > 1) {
      Value c = eval(*st.kids[1]);
      if (!c.is<bool>()) fail(st.kids[1].get(), std::string("expected boolean, found ") + type_name(c));
      if (!c.as<bool>()) return nullptr;
    }
    auto entry = std::make_shared<StyleEntry>();
    entry->kind = StyleEntry::Kind::set;
    entry->elem = name;
    entry->site = st.kids[0];
    // `set align(x)` gives the alignment positionally
    std::size_t pi = 0;
    // A positional argument is accepted only for align, and only one; any other is an error. It is
    // stored under the same key that the named form uses.
    for (const auto& v : args.pos) {
      if (name == "align" && pi == 0) {
        auto c = check_type(v, "alignment");
        if (!c) fail(&st, c.error());
        entry->props.emplace_back("alignment", *c);
        ++pi;
        continue;
      }
      fail(&st, "unexpected argument");
    }
    // A named argument has to exist in the spec, be marked settable and pass the type check. The
    // value that check_type() hands back is the one that is validated and stored, not the one
    // written.
    for (const auto& [k, v] : args.named) {
      const ParamSpec* ps = nullptr;
      for (const auto& p : spec->named)
        if (p.name == k) ps = &p;
      if (!ps) fail(&st, "unexpected argument: " + k);
      if (!ps->settable) fail(&st, "\"" + k + "\" cannot be set on " + name);
      auto c = check_type(v, ps->type);
      if (!c) fail(&st, c.error());
      validate_prop(name, k, *c, &st);
      entry->props.emplace_back(k, *c);
    }
    return entry;
  }

  // Checks ranges and spellings that a type alone can't express. It has to run after check_type(),
  // as both callers do, because the as<> reads below take the type for granted. Properties without
  // a rule here pass.
  void validate_prop(const std::string& elem, const std::string& k, const Value& v, const Node* site) {
    if ((elem == "grid" || elem == "table") && k == "rows" && !v.is<AutoV>()) fail(site, "only auto rows are supported");
    if (elem == "table.cell" && (k == "colspan" || k == "rowspan") && v.as<std::int64_t>() < 1)
      fail(site, k + " must be at least 1");
    if (elem == "page" && k == "paper") {
      const std::string& p = v.as<Str>().s;
      if (p != "a4" && p != "a5" && p != "a3" && p != "us-letter" && p != "us-legal") fail(site, "unknown paper");
    }
    // A weight is either one of the listed names or an integer from 100 to 900, both ends
    // included. An integer between the hundreds, such as 450, passes.
    if (elem == "text" && k == "weight") {
      if (auto s = v.get<Str>()) {
        static const char* const w[] = {"thin", "extralight", "light", "regular", "medium",
                                        "semibold", "bold", "extrabold", "black"};
        if (std::none_of(std::begin(w), std::end(w), [&](const char* x) { return s->s == x; }))
          fail(site, "unknown font weight \"" + s->s + "\"");
      } else if (auto i = v.get<std::int64_t>(); i && (*i < 100 || *i > 900)) {
        fail(site, "font weight must be between 100 and 900");
      }
    }
    if (elem == "image" && k == "fit") {
      const std::string& s = v.as<Str>().s;
      if (s != "cover" && s != "contain" && s != "stretch") fail(site, "unknown fit \"" + s + "\"");
    }
    if (elem == "text" && k == "style") {
      const std::string& s = v.as<Str>().s;
      if (s != "normal" && s != "italic" && s != "oblique") fail(site, "unknown font style \"" + s + "\"");
    }
    // A list of fonts has to consist of strings; a value that isn't an array was already settled
    // by the type check.
    if (elem == "text" && k == "font") {
      if (auto a = v.get<ArrayP>())
        for (const auto& x : **a)
          if (!x.is<Str>()) fail(site, std::string("expected string, found ") + type_name(x));
    }
    // Both keys are optional. Tracking is accepted only when its entries are lengths of zero,
    // which ask for nothing, and spacing may hold only min and max, given as ratios.
    if (elem == "par" && k == "justification-limits") {
      const Dict& d = *v.as<DictP>();
      if (const Value* t = d.find("tracking")) {
        auto td = t->get<DictP>();
        if (!td) fail(site, std::string("expected dictionary, found ") + type_name(*t));
        for (const auto& [tk, tv] : (*td)->entries) {
          auto l = tv.get<Length>();
          if (!l || l->abs != 0 || l->em != 0) fail(site, "justification by tracking is not supported");
        }
      }
      if (const Value* s = d.find("spacing")) {
        auto sd = s->get<DictP>();
        if (!sd) fail(site, std::string("expected dictionary, found ") + type_name(*s));
        for (const auto& [sk, sv] : (*sd)->entries)
          if (!(sk == "min" || sk == "max") || !sv.is<Ratio>()) fail(site, "expected ratios min and max for spacing");
      }
    }
    if (elem == "par" && k == "linebreaks") {
      // "optimized" is accepted with a warning so that the document still compiles, while any
      // other unknown string stops it. A value that isn't a string passes through.
      if (auto s = v.get<Str>()) {
        if (s->s == "optimized") warn(site, "optimized line breaking is not supported; using simple");
        else if (s->s != "simple") fail(site, "unknown line breaking mode \"" + s->s + "\"");
      }
    }
    if (elem == "heading" && k == "level" && v.as<std::int64_t>() < 1) fail(site, "heading level must be at least 1");
  }

  // ------------------------------------------------------------ expressions
  Value eval(const Node& n) {
    switch (n.kind) {
      case K::None: return NoneV{};
      case K::Auto: return AutoV{};
      case K::Bool: return n.b;
      case K::Int: return n.i;
      case K::Float: return n.f;
      // Absolute lengths are kept in points, so 2.54cm becomes 2.54 * 72 / 2.54 = 72. An em length
      // stays in its own field because no font size is known here, and 50% is kept as 0.5.
      case K::Numeric: {
        const std::string& u = n.text;
        double x = n.f;
        if (u == "pt") return Length{x, 0};
        if (u == "cm") return Length{x * 72.0 / 2.54, 0};
        if (u == "em") return Length{0, x};
        if (u == "%") return Ratio{x / 100.0};
        if (u == "fr") return Fraction{x};
        if (u == "deg") return Angle{x};
        fail(&n, "unknown unit \"" + u + "\"");
      }
      case K::Str: return Str{n.text};
      case K::Label: return LabelV{n.text};
      case K::Ident: {
        auto v = lookup(scope, n.text);
        if (!v) fail(&n, "unknown variable: " + n.text);
        return *v;
      }
      case K::Array: {
        auto a = std::make_shared<Array>();
        for (const auto& k : n.kids) a->push_back(eval(*k));
        return ArrayP(a);
      }
      // keys and kids run in parallel: the name at position i belongs to the expression at
      // position i.
      case K::Dict: {
        auto d = std::make_shared<Dict>();
        for (std::size_t i = 0; i < n.kids.size(); ++i) d->set(n.keys[i], eval(*n.kids[i]));
        return DictP(d);
      }
      case K::Group: return eval(*n.kids[0]);
      case K::CodeBlock: return eval_code(n);
      // Raises the depth around the markup so that rules limited to the top level are refused
      // inside the brackets.
      case K::ContentBlock: {
        ++block_depth;
        Content c = eval_markup(*n.kids[0]);
        --block_depth;
        return c;
      }
      case K::Markup: return eval_markup(n);
      case K::Unary: return negate(eval(*n.kids[0]), n);
      case K::Binary: return binary(n);
      case K::Field: return field(n);
      case K::Call: return call(n);
      // The body isn't evaluated here. The closure keeps a pointer to it together with the current
      // scope, so names bound later in the same block stay invisible to it.
      case K::Closure: {
        auto c = std::make_shared<Closure>();
        c->params = n.params;
        c->body = n.kids[0];
        c->scope = scope;
        check_params(n, c->params);
        auto f = std::make_shared<Func>();
        f->kind = Func::Kind::closure;
        f->closure = c;
        return FuncP(f);
      }
      // Evaluation is put off: the expression and its scope are packed into an element, and
      // eval_context() runs them later, when hooks are at hand to answer questions about pages.
      case K::Context: {
        auto c = std::make_shared<ContextExpr>();
        c->expr = n.kids[0];
        c->scope = scope;
        auto e = std::make_shared<Elem>();
        e->kind = EK::Context;
        e->ctx = c;
        return make_content({e});
      }
      // The condition has to be a real boolean, with no conversion from numbers or strings.
      // Without an else branch a false condition gives none, which joins with anything without
      // changing it.
      case K::If: {
        Value c = eval(*n.kids[0]);
        if (!c.is<bool>()) fail(n.kids[0].get(), std::string("expected boolean, found ") + type_name(c));
        if (c.as<bool>()) return eval(*n.kids[1]);
        if (n.kids.size() > 2) return eval(*n.kids[2]);
        return NoneV{};
      }
      // The label goes on the last element of the value. That element is copied first because it
      // may be shared, for example with a variable that is shown elsewhere, and the other uses
      // must not receive the label. Empty content has nothing to carry a label and is returned as
      // it is.
      case K::Labelled: {
        Value v = eval(*n.kids[0]);
        auto c = display(v);
        if (!c) fail(&n, c.error());
        if ((*c)->empty()) return *c;
        std::vector<ElemP> items(**c);
        auto last = std::make_shared<Elem>(*items.back());
        last->label = n.text;
        items.back() = last;
        return make_content(std::move(items));
      }
      case K::Let: case K::Set: case K::Show:
        fail(&n, "statements are only allowed in blocks");
      default: fail(&n, "expected expression");
    }
  }

  // Runs in two modes. Until the first set or show rule, values are joined in acc and keep their
  // type, so a block holding just 1 + 2 yields the integer 3. From that rule on the results are
  // collected as elements, so that markers can refer to positions among them, and the block yields
  // content.
  Value eval_code(const Node& n) {
    ++block_depth;
    ScopeP saved = scope;
    Value acc = NoneV{};
    // set/show in a code block style the content values that follow
    std::vector<ElemP> items;
    std::vector<Marker> markers;
    bool content_mode = false;
    for (const auto& st : n.kids) {
      if (st->kind == K::Let || st->kind == K::Set || st->kind == K::Show) {
        if (st->kind != K::Let) {
          // On the first rule, what has been joined so far becomes the start of the item list.
          // This has to come before statement() reads items.size(), or the rule would also cover
          // the content written before it.
          if (!content_mode) {
            if (auto c = display(acc); c && !acc.is<NoneV>()) items = **c;
            content_mode = true;
          }
        }
        // A let leaves no marker, so the index passed for it isn't used.
        statement(*st, items.size(), markers);
        continue;
      }
      Value v = eval(*st);
      if (content_mode) {
        if (v.is<NoneV>()) continue;
        auto c = display(v);
        // Numbers are refused here explicitly, in line with join(), which doesn't mix them with
        // content either.
        if (!c || v.is<std::int64_t>() || v.is<double>())
          fail(st.get(), std::string("cannot join content with ") + type_name(v));
        items.insert(items.end(), (*c)->begin(), (*c)->end());
      } else {
        acc = join(acc, v, st.get());
      }
    }
    // After a set or show rule the result is content, even when nothing followed the rule.
    Value out = content_mode ? Value(finish_markers(std::move(items), markers)) : acc;
    scope = saved;
    --block_depth;
    return out;
  }

  // none is neutral, so statements without a value don't disturb the block. Two strings stay a
  // string, and a string with content becomes content. Any other pair fails, so a block with two
  // integers in a row is an error while a block with one is not.
  Value join(const Value& a, const Value& b, const Node* site) {
    if (a.is<NoneV>()) return b;
    if (b.is<NoneV>()) return a;
    if (a.is<Str>() && b.is<Str>()) return Str{a.as<Str>().s + b.as<Str>().s};
    bool ac = a.is<Str>() || a.is<Content>(), bc = b.is<Str>() || b.is<Content>();
    if (ac && bc) return join_content(*display(a), *display(b));
    fail(site, std::string("cannot join ") + type_name(a) + " with " + type_name(b));
  }

  // ------------------------------------------------------------ operators
  Value negate(const Value& v, const Node& n) {
    if (auto i = v.get<std::int64_t>()) {
      // The smallest 64-bit integer has no positive counterpart, so negating it would overflow.
      if (*i == std::numeric_limits<std::int64_t>::min()) fail(&n, "number too large");
      return -*i;
    }
    if (auto f = v.get<double>()) return -*f;
    if (auto l = v.get<Length>()) return Length{-l->abs, -l->em};
    if (auto r = v.get<Ratio>()) return Ratio{-r->v};
    if (auto r = v.get<Relative>()) return Relative{-r->ratio, {-r->len.abs, -r->len.em}};
    if (auto f = v.get<Fraction>()) return Fraction{-f->v};
    if (auto a = v.get<Angle>()) return Angle{-a->deg};
    fail(&n, std::string("cannot apply \"-\" to ") + type_name(v));
  }

  // Reads an integer or a float as a double. When it returns false, d is left unset, so callers
  // may use d only after a true result.
  static bool num(const Value& v, double& d) {
    if (auto i = v.get<std::int64_t>()) { d = double(*i); return true; }
    if (auto f = v.get<double>()) { d = *f; return true; }
    return false;
  }
  // Widens a length or a ratio to the common form, with the absent part at zero, so that add() can
  // mix the three types.
  static std::optional<Relative> as_rel(const Value& v) {
    if (auto l = v.get<Length>()) return Relative{0, *l};
    if (auto r = v.get<Ratio>()) return Relative{r->v, {}};
    if (auto r = v.get<Relative>()) return *r;
    return std::nullopt;
  }
  static Value simplify(Relative r) {
    if (r.ratio == 0) return r.len;
    return r;
  }

  // Tries the type pairs from narrow to wide. Two integers stay exact, any other pair of numbers
  // becomes a float, and s turns the remaining numeric sums into differences by its sign. What
  // comes after the sub test exists only for "+".
  Value add(const Value& a, const Value& b, const Node& n, bool sub) {
    auto err = [&]() -> Value {
      // fail() throws, so the declared return type serves only to let callers write "return
      // err()".
      fail(&n, std::string("cannot ") + (sub ? "subtract " : "add ") + type_name(b) + (sub ? " from " : " to ") +
                   type_name(a));
    };
    if (a.is<std::int64_t>() && b.is<std::int64_t>()) {
      std::int64_t r;
      bool of = sub ? __builtin_sub_overflow(a.as<std::int64_t>(), b.as<std::int64_t>(), &r)
                    : __builtin_add_overflow(a.as<std::int64_t>(), b.as<std::int64_t>(), &r);
      // Overflow is an error and doesn't fall back to floats, so the result of integer arithmetic
      // is either exact or absent.
      if (of) fail(&n, "number too large");
      return r;
    }
    double x, y;
    if (num(a, x) && num(b, y)) return sub ? x - y : x + y;
    double s = sub ? -1 : 1;
    if (a.is<Length>() && b.is<Length>())
      return Length{a.as<Length>().abs + s * b.as<Length>().abs, a.as<Length>().em + s * b.as<Length>().em};
    if (a.is<Ratio>() && b.is<Ratio>()) return Ratio{a.as<Ratio>().v + s * b.as<Ratio>().v};
    if (a.is<Fraction>() && b.is<Fraction>()) return Fraction{a.as<Fraction>().v + s * b.as<Fraction>().v};
    if (a.is<Angle>() && b.is<Angle>()) return Angle{a.as<Angle>().deg + s * b.as<Angle>().deg};
    // Reached for mixed operands such as 50% + 10pt, which gives ratio 0.5 and length 10pt. Two
    // lengths or two ratios were already handled above and keep their own type.
    auto ra = as_rel(a), rb = as_rel(b);
    if (ra && rb) {
      Relative r{ra->ratio + s * rb->ratio, {ra->len.abs + s * rb->len.abs, ra->len.em + s * rb->len.em}};
      return r;
    }
    if (sub) return err();
    if (a.is<Str>() && b.is<Str>()) return Str{a.as<Str>().s + b.as<Str>().s};
    if ((a.is<Str>() || a.is<Content>()) && (b.is<Str>() || b.is<Content>()))
      return join_content(*display(a), *display(b));
    if (a.is<ArrayP>() && b.is<ArrayP>()) {
      // Works on a copy, because the operand may be shared with a variable. The dictionary case
      // below does the same and then sets the right side's entries on the copy.
      auto r = std::make_shared<Array>(*a.as<ArrayP>());
      r->insert(r->end(), b.as<ArrayP>()->begin(), b.as<ArrayP>()->end());
      return ArrayP(r);
    }
    if (a.is<DictP>() && b.is<DictP>()) {
      auto r = std::make_shared<Dict>(*a.as<DictP>());
      for (const auto& [k, v] : b.as<DictP>()->entries) r->set(k, v);
      return DictP(r);
    }
    if (a.is<Align>() && b.is<Align>()) {
      Align x1 = a.as<Align>(), y1 = b.as<Align>();
      // Each operand has to bring a different axis: center + top gives h = 1 and v = 0, while left
      // + right is refused because both set h.
      if ((x1.h >= 0 && y1.h >= 0) || (x1.v >= 0 && y1.v >= 0))
        fail(&n, "cannot add two horizontal alignments or two vertical alignments");
      return Align{x1.h >= 0 ? x1.h : y1.h, x1.v >= 0 ? x1.v : y1.v};
    }
    // A length and a color make a stroke in either order, so 1pt + red and red + 1pt mean the
    // same.
    if (a.is<Length>() && b.is<Color>()) { Stroke st; st.thickness = a.as<Length>(); st.paint = b.as<Color>(); return st; }
    if (a.is<Color>() && b.is<Length>()) { Stroke st; st.thickness = b.as<Length>(); st.paint = a.as<Color>(); return st; }
    return err();
  }

  // Integers multiply exactly or fail on overflow, and other numbers multiply as floats. Otherwise
  // one side has to be a plain number that scales the other, in either order; two values with
  // units, such as 50% * 10pt, are an error.
  Value mul(const Value& a, const Value& b, const Node& n) {
    if (a.is<std::int64_t>() && b.is<std::int64_t>()) {
      std::int64_t r;
      if (__builtin_mul_overflow(a.as<std::int64_t>(), b.as<std::int64_t>(), &r)) fail(&n, "number too large");
      return r;
    }
    double x, y;
    if (num(a, x) && num(b, y)) return x * y;
    // Returns none for a type that can't be scaled, so that the caller can try the other order and
    // then report the pair.
    auto scale = [&](const Value& v, double k) -> std::optional<Value> {
      if (auto l = v.get<Length>()) return Value(Length{l->abs * k, l->em * k});
      if (auto r = v.get<Ratio>()) return Value(Ratio{r->v * k});
      if (auto r = v.get<Relative>()) return Value(Relative{r->ratio * k, {r->len.abs * k, r->len.em * k}});
      if (auto f = v.get<Fraction>()) return Value(Fraction{f->v * k});
      if (auto g = v.get<Angle>()) return Value(Angle{g->deg * k});
      return std::nullopt;
    };
    if (num(a, x)) if (auto r = scale(b, x)) return *r;
    if (num(b, y)) if (auto r = scale(a, y)) return *r;
    fail(&n, std::string("cannot multiply ") + type_name(a) + " with " + type_name(b));
  }

  // Numbers divide as floats even when both are integers: 7 / 2 gives 3.5 and 4 / 2 gives the
  // float 2. A value with a unit can be divided by a number, or by its own kind to give a plain
  // ratio.
  Value div(const Value& a, const Value& b, const Node& n) {
    double x, y;
    if (num(a, x) && num(b, y)) {
      if (y == 0) fail(&n, "cannot divide by zero");
      return x / y;
    }
    if (num(b, y)) {
      if (y == 0) fail(&n, "cannot divide by zero");
      if (auto l = a.get<Length>()) return Length{l->abs / y, l->em / y};
      if (auto r = a.get<Ratio>()) return Ratio{r->v / y};
      if (auto r = a.get<Relative>()) return Relative{r->ratio / y, {r->len.abs / y, r->len.em / y}};
      if (auto f = a.get<Fraction>()) return Fraction{f->v / y};
      if (auto g = a.get<Angle>()) return Angle{g->deg / y};
    }
    if (a.is<Length>() && b.is<Length>()) {
      Length p = a.as<Length>(), q = b.as<Length>();
      // A length counts as pure points when its em part is zero and as pure em when its point part
      // is zero, so 0pt counts as both. That lets 0pt / 2em give 0, while 1em / 1pt has no answer
      // without a font size and fails.
      bool pabs = p.em == 0, qabs = q.em == 0, pem = p.abs == 0, qem = q.abs == 0;
      if (pabs && qabs) {
        // A zero length as divisor gives 0 with a warning, unlike the other kinds, where a zero
        // divisor is an error.
        if (q.abs == 0) { warn(&n, "division by zero"); return 0.0; }
        return p.abs / q.abs;
      }
      if (pem && qem) {
        if (q.em == 0) { warn(&n, "division by zero"); return 0.0; }
        return p.em / q.em;
      }
      fail(&n, "cannot divide " + show_length(p) + " by " + show_length(q));
    }
    if (a.is<Ratio>() && b.is<Ratio>()) {
      if (b.as<Ratio>().v == 0) fail(&n, "cannot divide by zero");
      return a.as<Ratio>().v / b.as<Ratio>().v;
    }
    if (a.is<Fraction>() && b.is<Fraction>()) {
      if (b.as<Fraction>().v == 0) fail(&n, "cannot divide by zero");
      return a.as<Fraction>().v / b.as<Fraction>().v;
    }
    if (a.is<Angle>() && b.is<Angle>()) {
      if (b.as<Angle>().deg == 0) fail(&n, "cannot divide by zero");
      return a.as<Angle>().deg / b.as<Angle>().deg;
    }
    fail(&n, std::string("cannot divide ") + type_name(a) + " by " + type_name(b));
  }

  // Used in error messages. A pure length prints one unit, and a mixed one prints the em part
  // first, as in "1em + 2pt".
  static std::string show_length(Length l) {
    if (l.em == 0) return base::shortest(l.abs) + "pt";
    if (l.abs == 0) return base::shortest(l.em) + "em";
    return base::shortest(l.em) + "em + " + base::shortest(l.abs) + "pt";
  }

  // The one ordering test, used by "<" and by calc.min. Apart from integers with floats, both
  // sides must have the same type, and types without an order fail.
  bool less(const Value& a, const Value& b, const Node& n) {
    double x, y;
    if (num(a, x) && num(b, y)) return x < y;
    if (a.is<Ratio>() && b.is<Ratio>()) return a.as<Ratio>().v < b.as<Ratio>().v;
    if (a.is<Fraction>() && b.is<Fraction>()) return a.as<Fraction>().v < b.as<Fraction>().v;
    if (a.is<Angle>() && b.is<Angle>()) return a.as<Angle>().deg < b.as<Angle>().deg;
    if (a.is<Str>() && b.is<Str>()) {
      // Strings are ordered by code point, with no regard to language.
      auto p = base::to_u32(a.as<Str>().s), q = base::to_u32(b.as<Str>().s);
      return p < q;
    }
    if (a.is<Length>() && b.is<Length>()) {
      Length p = a.as<Length>(), q = b.as<Length>();
      // Two lengths compare only when both are pure points or both are pure em. Mixed ones would
      // need a font size, which neither value carries.
      if (p.em == 0 && q.em == 0) return p.abs < q.abs;
      if (p.abs == 0 && q.abs == 0) return p.em < q.em;
      fail(&n, "cannot compare " + show_length(p) + " with " + show_length(q));
    }
    fail(&n, std::string("cannot compare ") + type_name(a) + " with " + type_name(b));
  }

  Value binary(const Node& n) {
    const std::string& op = n.text;
    // Handled before both operands are evaluated, so a false left side keeps the right side from
    // running: "false and 1 / 0 == 1" gives false instead of a division error.
    if (op == "and") {
      Value l = eval(*n.kids[0]);
      if (!l.is<bool>()) fail(n.kids[0].get(), std::string("expected boolean, found ") + type_name(l));
      if (!l.as<bool>()) return false;
      Value r = eval(*n.kids[1]);
      if (!r.is<bool>()) fail(n.kids[1].get(), std::string("expected boolean, found ") + type_name(r));
      return r.as<bool>();
    }
    // The other operators need both values, and the left one is evaluated first.
    Value l = eval(*n.kids[0]);
    Value r = eval(*n.kids[1]);
    if (op == "+") return add(l, r, n, false);
    if (op == "-") return add(l, r, n, true);
    if (op == "*") return mul(l, r, n);
    if (op == "/") return div(l, r, n);
    if (op == "==") return equal(l, r);
    if (op == "!=") return !equal(l, r);
    if (op == "<") return less(l, r, n);
    fail(&n, "unknown operator");
  }

  // ------------------------------------------------------------ fields and methods
  Value field(const Node& n) {
    Value t = eval(*n.kids[0]);
    return field_of(t, n.text, n);
  }

  // A branch returns when it finds the name; otherwise control drops to the shared error at the
  // end, which names the type of the value.
  Value field_of(const Value& t, const std::string& name, const Node& n) {
    if (auto d = t.get<DictP>()) {
      if (const Value* v = (*d)->find(name)) return *v;
    } else if (auto m = t.get<Module>()) {
      // The function carries the prefixed name, such as "calc.min", because native() compares
      // against that full text.
      if (m->name == "calc" && (name == "min" || name == "floor" || name == "even")) {
        auto f = std::make_shared<Func>();
        f->name = "calc." + name;
        return FuncP(f);
      }
    } else if (auto f = t.get<FuncP>()) {
      // Builds names like "table.cell" from the function's own name, not from the variable it was
      // read through, so an alias of table works as well.
      std::string full = (*f)->name + "." + name;
      if ((*f)->kind == Func::Kind::element && elem_spec(full)) {
        auto g = std::make_shared<Func>();
        g->kind = Func::Kind::element;
        g->name = full;
        return FuncP(g);
      }
    } else if (auto c = t.get<Content>()) {
      // Fields can be read only from content made of exactly one element, since with several it
      // would be unclear which one is meant. An element gives the fields stored on it, and plain
      // text gives just "text".
      if (*c && (*c)->size() == 1) {
        const Elem& e = *(**c)[0];
        if (e.kind == EK::Elem) {
          if (const Value* v = e.fields.find(name)) return *v;
        } else if (e.kind == EK::Text && name == "text") {
          return Str{e.text};
        }
      }
    }
    std::string what = type_name(t);
    fail(&n, what + " does not contain field \"" + name + "\"");
  }

  // ------------------------------------------------------------ calls
  Args eval_args(const Node& call) {
    Args a;
    for (const auto& arg : call.args) {
      switch (arg.kind) {
        case syn::Arg::Kind::pos: a.pos.push_back(eval(*arg.expr)); break;
        case syn::Arg::Kind::named: {
          for (const auto& [k, v] : a.named)
            if (k == arg.name) fail(arg.expr.get(), "duplicate argument: " + arg.name);
          a.named.emplace_back(arg.name, eval(*arg.expr));
          break;
        }
        case syn::Arg::Kind::spread: {
          Value v = eval(*arg.expr);
          // Spreading none adds nothing, so an optional set of arguments can be passed on without
          // a test.
          if (v.is<NoneV>()) break;
          if (auto arr = v.get<ArrayP>()) { for (const auto& x : **arr) a.pos.push_back(x); break; }
          if (auto d = v.get<DictP>()) {
            for (const auto& [k, x] : (*d)->entries) add_named(a, k, x, arg.expr.get());
            break;
          }
          if (auto ar = v.get<ArgsP>()) {
            for (const auto& x : (*ar)->pos) a.pos.push_back(x);
            for (const auto& [k, x] : (*ar)->named) add_named(a, k, x, arg.expr.get());
            break;
          }
          fail(arg.expr.get(), std::string("cannot spread ") + type_name(v));
        }
      }
    }
    return a;
  }
  // Replaces the value in place, so an overridden name keeps its position and occurs once in the
  // list. call_closure() and construct() can thus expect unique names.
  void add_named(Args& a, const std::string& k, const Value& v, const Node* site) {
    for (auto& [key, val] : a.named)
      if (key == k) { val = v; (void)site; return; }
    a.named.emplace_back(k, v);
  }

  // Finds the function first and evaluates the arguments after it, so an error in the callee is
  // reported before one in the arguments.
  Value call(const Node& n) {
    const Node& callee = *n.kids[0];
    // methods: x.name(args)
    if (callee.kind == K::Field) {
      // The target is evaluated once and handed to both steps, since running it twice could repeat
      // warnings or use up rule ids. Built-in methods come first: a dictionary entry named "at"
      // can't be called in this form, whereas a function under another key is found by field_of().
      Value target = eval(*callee.kids[0]);
      if (auto r = method(target, callee.text, n)) return *r;
      Value f = field_of(target, callee.text, callee);
      auto fp = f.get<FuncP>();
      if (!fp) fail(&callee, std::string("expected function, found ") + type_name(f));
      return call_func(*fp, eval_args(n), &n);
    }
    Value f = eval(callee);
    auto fp = f.get<FuncP>();
    if (!fp) fail(&callee, std::string("expected function, found ") + type_name(f));
    return call_func(*fp, eval_args(n), &n);
  }

  // Counts nested calls for as long as it lives. The count sits in the Evaluator, so calls made
  // through a nested entry point add to the same total.
  struct CallGuard {
    Evaluator& ev;
    CallGuard(Evaluator& e, Impl& impl, const Node* site) : ev(e) {
      // The 256th level still runs and the 257th fails. A constructor that throws doesn't get its
      // destructor run, so the count has to be lowered by hand first.
      if (++ev.call_depth_ > 256) {
        --ev.call_depth_;
        impl.fail(site, "calls are nested deeper than 256 levels");
      }
    }
    ~CallGuard() { --ev.call_depth_; }
  };

  // The single gate for calls, whether from source, show rules or numbering functions, which is
  // why the depth guard is placed here.
  Value call_func(const FuncP& f, Args args, const Node* site) {
    CallGuard guard(ev, *this, site);
    switch (f->kind) {
      case Func::Kind::closure: return call_closure(*f->closure, std::move(args), site);
      case Func::Kind::element: return construct(f->name, std::move(args), site);
      case Func::Kind::native: return native(f->name, std::move(args), site);
    }
    fail(site, "unknown function");
  }

  // Binds the arguments on top of the captured scope, not the caller's, and runs the body there.
  // The new chain grows in s, parameter by parameter, and becomes the current scope only once the
  // arguments have been accounted for.
  Value call_closure(const Closure& c, Args args, const Node* site) {
    ScopeP saved = scope;
    int saved_depth = block_depth;
    scope = c.scope;
    // A body counts as nested even when the call stands at the top level, so a function can't set
    // page properties or force a page break.
    block_depth = 1;
    ScopeP s = c.scope;
    std::size_t pi = 0;
    // Marks the named arguments that a parameter has claimed; the rest go to the sink or are
    // reported as unexpected.
    std::vector<bool> used(args.named.size(), false);
    const syn::Param* sink = nullptr;
    for (const auto& p : c.params) {
      switch (p.kind) {
        case syn::Param::Kind::pos:
        case syn::Param::Kind::placeholder: {
          if (pi >= args.pos.size()) {
            scope = saved;
            block_depth = saved_depth;
            fail(site, "missing argument: " + p.name);
          }
          if (p.kind == syn::Param::Kind::pos) s = bind(s, p.name, args.pos[pi]);
          // A placeholder advances the position just like a bound parameter, so in (_, b) the
          // second argument goes to b.
          ++pi;
          break;
        }
        case syn::Param::Kind::named: {
          std::optional<Value> v;
          for (std::size_t k = 0; k < args.named.size(); ++k)
            if (args.named[k].first == p.name) { v = args.named[k].second; used[k] = true; }
          if (!v) {
            // A default sees the names around the function's definition but not the parameters
            // bound before it, since those exist only in s. It is evaluated anew on each call that
            // leaves the argument out.
            scope = c.scope;  // defaults are evaluated in the captured scope
            v = eval(*p.def);
          }
          s = bind(s, p.name, *v);
          break;
        }
        // Only remembered here, because what is left over is known after the other parameters have
        // taken their share.
        case syn::Param::Kind::sink: sink = &p; break;
      }
    }
    if (sink) {
      // For (a, ..rest) called with 1, 2, 3 the position is 1 at this point, so rest gets 2 and 3.
      // With nothing left the sink is still bound, to empty arguments.
      auto rest = std::make_shared<Args>();
      for (std::size_t k = pi; k < args.pos.size(); ++k) rest->pos.push_back(args.pos[k]);
      for (std::size_t k = 0; k < args.named.size(); ++k)
        if (!used[k]) rest->named.push_back(args.named[k]);
      s = bind(s, sink->name, ArgsP(rest));
    } else {
      // Without a sink, leftover arguments are errors, and named ones are reported before
      // positional ones.
      for (std::size_t k = 0; k < args.named.size(); ++k)
        if (!used[k]) {
          scope = saved;
          block_depth = saved_depth;
          fail(site, "unexpected argument: " + args.named[k].first);
        }
      if (pi < args.pos.size()) {
        scope = saved;
        block_depth = saved_depth;
        fail(site, "unexpected argument");
      }
    }
    scope = s;
    Value out;
    // Scope and depth are put back on both ways out, so a body that throws doesn't leave its own
    // scope in place.
    try {
      out = eval(*c.body);
    } catch (...) {
      scope = saved;
      block_depth = saved_depth;
      throw;
    }
    scope = saved;
    block_depth = saved_depth;
    return out;
  }

  // Turns a call of an element function into content with a single element. The spec decides which
  // positional names exist and which types they take. Style properties that weren't given aren't
  // filled in, so the element holds just what the call supplied.
  Value construct(const std::string& name, Args args, const Node* site) {
    const ElemSpec* spec = elem_spec(name);
    if (!spec) fail(site, "unknown variable: " + name);
    if (!spec->supported) fail(site, name + " is not supported by this engine yet");
    auto e = std::make_shared<Elem>();
    e->kind = EK::Elem;
    e->name = name;
    // Shares no ownership: the pointer is built on an empty owner, so it doesn't keep the node
    // alive. The syntax tree has to outlive the elements made here.
    e->site = site ? std::shared_ptr<const Node>(std::shared_ptr<const Node>{}, site) : nullptr;
    // positional arguments
    std::vector<std::string> pos = spec->positional;
    // An element that takes any number of children gets them as one array. Clearing both lists
    // afterwards makes the positional steps below do nothing.
    if (!pos.empty() && pos[0] == "..children") {
      // every positional argument is a child
      auto kids = std::make_shared<Array>();
      for (const auto& v : args.pos) {
        auto c = check_type(v, "content");
        if (!c) fail(site, c.error());
        kids->push_back(*c);
      }
      e->fields.set("children", ArrayP(kids));
      args.pos.clear();
      pos.clear();
    }
    // A link given only a string uses that string as its visible text too. A single argument of
    // another type is reported as a missing body.
    if (name == "link" && args.pos.size() == 1) {
      if (!args.pos[0].is<Str>()) fail(site, "missing argument: body");
      args.pos.push_back(text_content(args.pos[0].as<Str>().s));
    }
    // A lone argument to place is the body, so the list of names is cut down to that one before
    // the names are matched.
    if (name == "place" && args.pos.size() == 1) pos = {"body"};
    if (args.pos.size() > pos.size()) fail(site, "unexpected argument");
    // with fewer positionals than names, the body (last) takes the last one given
    std::vector<std::string> names;
    if (args.pos.size() < pos.size() && !pos.empty() && pos.back() == "body" && !args.pos.empty() &&
        (name == "align" || name == "place")) {
      names.assign(pos.begin(), pos.begin() + std::ptrdiff_t(args.pos.size()));
    } else {
      names.assign(pos.begin(), pos.begin() + std::ptrdiff_t(args.pos.size()));
    }
    // A positional value is type-checked when the spec also lists a parameter of that name;
    // otherwise it is stored as given.
    for (std::size_t i = 0; i < args.pos.size(); ++i) {
      const ParamSpec* ps = nullptr;
      for (const auto& p : spec->named)
        if (p.name == names[i]) ps = &p;
      Value v = args.pos[i];
      if (ps) {
        auto c = check_type(v, ps->type);
        if (!c) fail(site, c.error());
        v = *c;
      }
      e->fields.set(names[i], v);
    }
    for (const auto& [k, v] : args.named) {
      const ParamSpec* ps = nullptr;
      for (const auto& p : spec->named)
        if (p.name == k) ps = &p;
      // Catches names that are unknown or were already filled by position. spacing is let through
      // only for block; on another element it is reported as unexpected, even where the spec lists
      // it.
      if (!ps || k == "spacing" || e->fields.find(k)) {
        if (ps && k == "spacing" && name == "block") {
        } else if (e->fields.find(k)) {
          fail(site, "duplicate argument: " + k);
        } else {
          fail(site, "unexpected argument: " + k);
        }
      }
      auto c = check_type(v, ps->type);
      if (!c) fail(site, c.error());
      validate_prop(name, k, *c, site);
      e->fields.set(k, *c);
    }
    // Runs after both kinds of arguments are stored, so a value given by name counts as well as
    // one given by position.
    if (spec->body_required) {
      for (const auto& p : spec->positional)
        if (!e->fields.find(p)) fail(site, "missing argument: " + p);
    }
    if (name == "image") {
      // From here on the element holds a path that starts at the root, so later users don't need
      // to know where the main file lies.
      auto resolved = resolve_path(ev.path_, e->fields.find("path")->as<Str>().s);
      if (!resolved) fail(site, "path escapes the root");
      e->fields.set("path", Value(Str{*resolved}));
    }
    if (name == "pagebreak") {
      const Value* w = e->fields.find("weak");
      // A weak break is allowed anywhere; any other needs depth 0. The test relies on the named
      // arguments having been stored above.
      if (block_depth > 0 && !(w && w->as<bool>()))
        fail(site, "pagebreak is only allowed at the top level");
    }
    if (name == "text" || name == "page") {
      // fold em sizes later; nothing to check here
    }
    return make_content({e});
  }

  // ------------------------------------------------------------ natives
  void need_context(const Node* site, const std::string& what) {
    if (ev.context_depth_ == 0 || !ev.hooks_)
      fail(site, what + " needs a context", {"wrap the expression in context"});
  }

  // Accepts an integer from 0 to 255 or a ratio from 0% to 100%, and rounds the ratio: 50% gives
  // 127.5, which becomes 128. The range is tested first, so the callers' casts to 8 bits lose
  // nothing.
  static std::int64_t channel(const Value& v, Impl& im, const Node* site) {
    if (auto i = v.get<std::int64_t>()) {
      if (*i < 0 || *i > 255) im.fail(site, "color channel must be between 0 and 255");
      return *i;
    }
    if (auto r = v.get<Ratio>()) {
      if (r->v < 0 || r->v > 1) im.fail(site, "color channel must be between 0% and 100%");
      return std::int64_t(std::lround(r->v * 255));
    }
    im.fail(site, std::string("expected integer or ratio, found ") + type_name(v));
  }

  void no_named(const Args& a, const Node* site) {
    if (!a.named.empty()) fail(site, "unexpected argument: " + a.named[0].first);
  }
  // Demands exactly n positional arguments and no named ones. first appears only in the message
  // for a missing argument, so calls with n = 0 pass an empty text that is never shown.
  void arity(const Args& a, std::size_t n, const Node* site, const char* first) {
    no_named(a, site);
    if (a.pos.size() < n) fail(site, std::string("missing argument: ") + first);
    if (a.pos.size() > n) fail(site, "unexpected argument");
  }

  // Picks the built-in by its full name. The branches return or fail, and a name that matches none
  // ends in the error at the bottom.
  Value native(const std::string& name, Args args, const Node* site) {
    if (name == "luma") {
      arity(args, 1, site, "gray");
      std::uint8_t g = std::uint8_t(channel(args.pos[0], *this, site));
      // The leading flag is false for gray and true for rgb, and the three channels carry the same
      // value.
      return Color{false, g, g, g};
    }
    if (name == "rgb") {
      no_named(args, site);
      if (args.pos.size() == 1) {
        auto s = args.pos[0].get<Str>();
        if (!s) fail(site, "invalid color");
        std::string h = s->s;
        // Length and digits are checked before anything is converted, so hx below sees only
        // hexadecimal digits.
        if (h.empty() || h[0] != '#' || (h.size() != 7 && h.size() != 4)) fail(site, "invalid color");
        for (std::size_t i = 1; i < h.size(); ++i)
          if (!std::isxdigit(static_cast<unsigned char>(h[i]))) fail(site, "invalid color");
        auto hx = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
        Color c{true, 0, 0, 0};
        if (h.size() == 7) {
          c.r = std::uint8_t(hx(h[1]) * 16 + hx(h[2]));
          c.g = std::uint8_t(hx(h[3]) * 16 + hx(h[4]));
          c.b = std::uint8_t(hx(h[5]) * 16 + hx(h[6]));
        } else {
          // Multiplying by 17 repeats the digit: "#f80" gives 255, 136 and 0, the same as
          // "#ff8800".
          c.r = std::uint8_t(hx(h[1]) * 17);
          c.g = std::uint8_t(hx(h[2]) * 17);
          c.b = std::uint8_t(hx(h[3]) * 17);
        }
        return c;
      }
      if (args.pos.size() == 3) {
        return Color{true, std::uint8_t(channel(args.pos[0], *this, site)),
                     std::uint8_t(channel(args.pos[1], *this, site)), std::uint8_t(channel(args.pos[2], *this, site))};
      }
      fail(site, "invalid color");
    }
    if (name == "str") {
      arity(args, 1, site, "value");
      const Value& v = args.pos[0];
      if (v.is<std::int64_t>() || v.is<double>()) return Str{repr_number(v)};
      if (auto s = v.get<Str>()) return *s;
      if (auto l = v.get<LabelV>()) return Str{l->s};
      fail(site, std::string("cannot convert ") + type_name(v) + " to string");
    }
    if (name == "calc.min") {
      no_named(args, site);
      if (args.pos.empty()) fail(site, "missing argument: value");
      // Keeps the first of equal values. The test in the loop is stricter than less(), which would
      // also accept strings or ratios, and a number next to a length fails inside less().
      Value best = args.pos[0];
      for (std::size_t i = 1; i < args.pos.size(); ++i) {
        double x;
        if (!num(args.pos[i], x) && !args.pos[i].is<Length>())
          fail(site, std::string("cannot compare ") + type_name(args.pos[i]));
        if (less(args.pos[i], best, *site)) best = args.pos[i];
      }
      double x;
      // Covers the call with a single argument, where the loop never ran.
      if (!num(best, x) && !best.is<Length>()) fail(site, std::string("cannot compare ") + type_name(best));
      return best;
    }
    if (name == "calc.floor") {
      arity(args, 1, site, "value");
      if (auto i = args.pos[0].get<std::int64_t>()) return *i;
      if (auto f = args.pos[0].get<double>()) {
        double fl = std::floor(*f);
        // Keeps the value inside the 64-bit range before the cast, which would otherwise be
        // undefined. The condition is written as a negation so that NaN, for which both
        // comparisons are false, is refused too.
        if (!(fl >= -9.2e18 && fl <= 9.2e18)) fail(site, "number too large");
        return std::int64_t(fl);
      }
      fail(site, std::string("expected integer or float, found ") + type_name(args.pos[0]));
    }
    if (name == "calc.even") {
      arity(args, 1, site, "value");
      // Holds for negative numbers as well: -3 % 2 is -1, which isn't 0.
      if (auto i = args.pos[0].get<std::int64_t>()) return *i % 2 == 0;
      fail(site, std::string("expected integer, found ") + type_name(args.pos[0]));
    }
    if (name == "numbering") {
      no_named(args, site);
      if (args.pos.empty()) fail(site, "missing argument: pattern");
      std::vector<Value> nums(args.pos.begin() + 1, args.pos.end());
      return apply_numbering(args.pos[0], nums, site);
    }
    if (name == "counter") {
      arity(args, 1, site, "key");
      auto f = args.pos[0].get<FuncP>();
      // The key is the element function itself, as in counter(page), and not a string. Only its
      // name is kept in the counter.
      if (f && (*f)->kind == Func::Kind::element && ((*f)->name == "page" || (*f)->name == "footnote"))
        return Counter{(*f)->name};
      fail(site, "only page and footnote counters exist");
    }
    if (name == "here") {
      arity(args, 0, site, "");
      need_context(site, "here");
      // "@here" is a key for the present place rather than a label, and counter.at passes it to
      // the hooks unchanged.
      return Location{ev.hooks_->here_page(), "@here"};
    }
    if (name == "measure") {
      arity(args, 1, site, "content");
      need_context(site, "measure");
      auto c = display(args.pos[0]);
      if (!c) fail(site, c.error());
      // The hooks give width and height as plain numbers, which are returned as lengths in points
      // with no em part.
      auto [w, h] = ev.hooks_->measure(*c);
      auto d = std::make_shared<Dict>();
      d->set("width", Length{w, 0});
      d->set("height", Length{h, 0});
      return DictP(d);
    }
    fail(site, "unknown variable: " + name);
  }

  // A function gets the numbers as positional arguments, and its result is returned as it is,
  // whatever its type. A string pattern needs non-negative integers and gives a string.
  Value apply_numbering(const Value& pattern, const std::vector<Value>& nums, const Node* site) {
    if (auto f = pattern.get<FuncP>()) {
      Args a;
      a.pos = nums;
      return call_func(*f, a, site);
    }
    auto p = pattern.get<Str>();
    if (!p) fail(site, std::string("expected string or function, found ") + type_name(pattern));
    std::vector<std::int64_t> ns;
    for (const auto& v : nums) {
      auto i = v.get<std::int64_t>();
      if (!i || *i < 0) fail(site, "numbers must be non-negative integers");
      ns.push_back(*i);
    }
    auto r = format_numbering(p->s, ns);
    if (!r) fail(site, r.error());
    return Str{*r};
  }

 public:
  static std::expected<std::string, std::string> format_numbering(const std::string& pat,
                                                                 const std::vector<std::int64_t>& ns) {
    // split into (prefix, '1') pieces and a suffix
    std::vector<std::string> before;  // text before each counting symbol
    std::string cur;
    for (char c : pat) {
      if (c == '1') { before.push_back(cur); cur.clear(); continue; }
      if (c == 'a' || c == 'A' || c == 'i' || c == 'I') return std::unexpected("unsupported counting symbol");
      cur += c;
    }
    std::string suffix = cur;
    // A pattern without a counting symbol is returned unchanged, whatever the numbers are.
    if (before.empty()) return pat;
    std::string out;
    std::size_t k = 0;
    for (; k < ns.size(); ++k) {
      // When there are more numbers than symbols, the last prefix is repeated: "1.1" with 2, 3, 4
      // gives "2.3.4". With a single symbol and no prefix a dot is used, so "1." with 1, 2 gives
      // "1.2.".
      if (k < before.size()) out += before[k];
      else out += before.size() > 1 ? before.back() : (before.back().empty() ? "." : before.back());
      out += std::to_string(ns[k]);
    }
    // With no numbers the text around the first symbol remains, so "(1)" gives "()".
    if (ns.empty()) out += before[0];
    out += suffix;
    return out;
  }

 private:
  // Returns none when the value has no such method, and call() then looks for a field that holds a
  // function. Arrays, arguments, counters, locations and strings have no callable fields, so for
  // them an unknown name fails here at once.
  std::optional<Value> method(const Value& t, const std::string& name, const Node& n) {
    // Kept as a lambda so that the arguments are evaluated only after a name has matched.
    // Otherwise a call that falls through to a field would evaluate them a second time.
    auto args_of = [&] { return eval_args(n); };
    if (auto a = t.get<ArrayP>()) {
      const Array& arr = **a;
      if (name == "len") { arity(args_of(), 0, &n, ""); return Value(std::int64_t(arr.size())); }
      if (name == "first" || name == "last") {
        arity(args_of(), 0, &n, "");
        if (arr.empty()) fail(&n, "array is empty");
        return name == "first" ? arr.front() : arr.back();
      }
      if (name == "at") {
        Args ar = args_of();
        arity(ar, 1, &n, "index");
        auto i = ar.pos[0].get<std::int64_t>();
        if (!i) fail(&n, std::string("expected integer, found ") + type_name(ar.pos[0]));
        // Indexes start at 0 and negative ones are refused. The sign is tested first, because the
        // cast to an unsigned size would turn -1 into a huge number.
        if (*i < 0 || std::size_t(*i) >= arr.size()) fail(&n, "index out of bounds");
        return arr[std::size_t(*i)];
      }
      fail(&n, "array does not contain field \"" + name + "\"");
    }
    if (auto d = t.get<DictP>()) {
      if (name == "at") {
        Args ar = args_of();
        arity(ar, 1, &n, "key");
        auto k = ar.pos[0].get<Str>();
        if (!k) fail(&n, std::string("expected string, found ") + type_name(ar.pos[0]));
        if (const Value* v = (*d)->find(k->s)) return *v;
        fail(&n, "dictionary does not contain key \"" + k->s + "\"");
      }
      // Lets call() go on to the entry of that name, so functions stored in a dictionary can be
      // called.
      return std::nullopt;
    }
    if (auto a = t.get<ArgsP>()) {
      if (name == "pos") {
        arity(args_of(), 0, &n, "");
        return Value(ArrayP(std::make_shared<Array>((*a)->pos)));
      }
      // Builds a new dictionary from the named arguments, so changing it can't affect the captured
      // ones.
      if (name == "named") {
        arity(args_of(), 0, &n, "");
        auto d = std::make_shared<Dict>();
        for (const auto& [k, v] : (*a)->named) d->set(k, v);
        return Value(DictP(d));
      }
      fail(&n, "arguments does not contain field \"" + name + "\"");
    }
    if (auto c = t.get<Counter>()) {
      if (name == "update") {
        Args ar = args_of();
        arity(ar, 1, &n, "value");
        if (c->key != "page") fail(&n, "only the page counter can be updated");
        auto i = ar.pos[0].get<std::int64_t>();
        if (!i || *i < 0) fail(&n, "expected a non-negative integer");
        // Nothing is counted here. The call yields an element that carries the new value, and it
        // has to be placed in the document like any other content.
        auto e = std::make_shared<Elem>();
        e->kind = EK::Elem;
        e->name = "counter.update";
        e->fields.set("value", *i);
        return Value(make_content({e}));
      }
      // Labels and locations both boil down to the string key under which the hooks are asked.
      auto target_key = [&](const Value& v) -> std::string {
        if (auto l = v.get<LabelV>()) return l->s;
        if (auto l = v.get<Location>()) return l->key;
        fail(&n, std::string("expected label or location, found ") + type_name(v));
      };
      // The footnote counter and the page counter answer the same methods from their own hooks.
      const bool footnote = c->key == "footnote";
      if (name == "at") {
        Args ar = args_of();
        arity(ar, 1, &n, "target");
        need_context(&n, "counter.at");
        std::string k = target_key(ar.pos[0]);
        auto v = footnote ? ev.hooks_->footnote_number_at(k) : ev.hooks_->page_number_at(k);
        auto arr = std::make_shared<Array>();
        // When the hooks have no number for the target, a page counts as 1 and a footnote as 0.
        // The result is an array with one entry, so documents read it with first() or at(0).
        arr->push_back(v ? *v : std::int64_t(footnote ? 0 : 1));
        return Value(ArrayP(arr));
      }
      if (name == "display") {
        Args ar = args_of();
        no_named(ar, &n);
        if (ar.pos.size() > 1) fail(&n, "unexpected argument");
        need_context(&n, "counter.display");
        Value pat = ar.pos.empty() ? Value(AutoV{}) : ar.pos[0];
        // Without a pattern, or with auto, the page counter takes the page's own numbering and
        // falls back to "1.1", which for the single number 3 gives just "3". The footnote counter
        // uses "1".
        if (pat.is<AutoV>()) {
          auto num = footnote ? std::nullopt : ev.hooks_->page_numbering();
          pat = Str{num ? *num : std::string(footnote ? "1" : "1.1")};
        }
        std::int64_t here = footnote ? ev.hooks_->footnote_number_here() : ev.hooks_->page_number();
        Value r = apply_numbering(pat, {Value(here)}, &n);
        auto cc = display(r);
        if (!cc) fail(&n, cc.error());
        return Value(*cc);
      }
      if (name == "final") {
        arity(args_of(), 0, &n, "");
        need_context(&n, "counter.final");
        auto arr = std::make_shared<Array>();
        // The footnote total is asked for under the special key "@final" and is 0 when the hooks
        // give none, while the page total has a hook of its own.
        arr->push_back(footnote ? ev.hooks_->footnote_number_at("@final").value_or(0) : ev.hooks_->final_page_number());
        return Value(ArrayP(arr));
      }
      fail(&n, "counter does not contain field \"" + name + "\"");
    }
    if (auto l = t.get<Location>()) {
      if (name == "page") {
        arity(args_of(), 0, &n, "");
        // Pages are stored counting from 0 and shown counting from 1.
        return Value(std::int64_t(l->page + 1));
      }
      fail(&n, "location does not contain field \"" + name + "\"");
    }
    if (t.is<Str>()) fail(&n, "string methods are not part of the language");
    if (auto c = t.get<Content>()) {
      if (name == "location") {
        arity(args_of(), 0, &n, "");
        // Only a single real element has a location; plain text, spaces and longer content are
        // refused.
        if (!*c || (*c)->size() != 1 || (**c)[0]->kind != EK::Elem) fail(&n, "content does not contain field \"location\"");
        std::string k = location_key(*(**c)[0]);
        std::size_t page = 0;
        // Page 0 stays in place when there are no hooks or they don't know the element, so the
        // location is still usable and its page() gives 1.
        if (ev.hooks_)
          if (auto p = ev.hooks_->page_of(k)) page = *p;
        return Value(Location{page, k});
      }
    }
    if (auto f = t.get<FuncP>(); f && (name == "with" || name == "where"))
      fail(&n, "." + name + " is not part of the language");
    return std::nullopt;
  }
};

Evaluator::Evaluator(std::string_view source, std::string path) : source_(source), path_(std::move(path)) {}

Span Evaluator::span_of(const syn::Node* n) const { return span_of(n->start, n->end); }
Span Evaluator::span_of(std::uint32_t s, std::uint32_t e) const { return syn::make_span(source_, path_, s, e); }

// Starts with an empty scope, so only library names are known, and at depth 0, where page rules
// are allowed. An EvalError becomes the returned diagnostic; warnings stay in the Evaluator.
std::expected<Content, Diagnostic> Evaluator::eval_main(const syn::Node& root) {
  Impl im{*this, nullptr};
  try {
    return im.eval_markup(root);
  } catch (EvalError& e) {
    return std::unexpected(std::move(e.diag));
  }
}

// Calls a show function with the element as its only argument, at depth 1 and with a context, so
// that here, measure and the counters work inside it.
std::expected<Value, Diagnostic> Evaluator::call_show(const FuncP& fn, const Content& it, Hooks* hooks) {
  Impl im{*this, nullptr};
  im.block_depth = 1;
  // The previous hooks are kept and put back on success and on EvalError, not cleared, so a call
  // made while another is running leaves the outer one's context as it was.
  Hooks* saved = hooks_;
  hooks_ = hooks;
  ++context_depth_;
  try {
    Args a;
    a.pos.push_back(Value(it));
    // Errors about the call itself point at the closure's body. An element function or native has
    // no closure, so the site is null and such an error has no span.
    Value v = im.call_func(fn, a, fn->closure ? fn->closure->body.get() : nullptr);
    --context_depth_;
    hooks_ = saved;
    return v;
  } catch (EvalError& e) {
    --context_depth_;
    hooks_ = saved;
    return std::unexpected(std::move(e.diag));
  }
}

// Works like call_show() but takes a list of positional arguments instead of one element.
std::expected<Value, Diagnostic> Evaluator::call(const FuncP& fn, std::vector<Value> args, Hooks* hooks) {
  Impl im{*this, nullptr};
  im.block_depth = 1;
  Hooks* saved = hooks_;
  hooks_ = hooks;
  ++context_depth_;
  try {
    Args a;
    a.pos = std::move(args);
    Value v = im.call_func(fn, a, fn->closure ? fn->closure->body.get() : nullptr);
    --context_depth_;
    hooks_ = saved;
    return v;
  } catch (EvalError& e) {
    --context_depth_;
    hooks_ = saved;
    return std::unexpected(std::move(e.diag));
  }
}

// Runs an expression put off by the Context case, starting from the scope captured there, so it
// sees the names that were visible where it was written. It evaluates the expression directly, so
// it adds no level to the call depth by itself.
std::expected<Value, Diagnostic> Evaluator::eval_context(const ContextExpr& c, Hooks* hooks) {
  Impl im{*this, c.scope};
  im.block_depth = 1;
  Hooks* saved = hooks_;
  hooks_ = hooks;
  ++context_depth_;
  try {
    Value v = im.eval(*c.expr);
    --context_depth_;
    hooks_ = saved;
    return v;
  } catch (EvalError& e) {
    --context_depth_;
    hooks_ = saved;
    return std::unexpected(std::move(e.diag));
  }
}

// Gives other code the string-pattern formatting without needing an Evaluator. Problems come back
// as a message with no position.
std::expected<std::string, std::string> format_numbering(const std::string& pat, const std::vector<std::int64_t>& ns) {
  return Evaluator::Impl::format_numbering(pat, ns);
}

}  // namespace ov_typeset::ev
