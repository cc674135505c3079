#pragma once
// The evaluator: runs a syntax tree to content, calls closures and natives, checks element arguments.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "eval/value.hpp"
#include "ov_typeset/diagnostic.hpp"
#include "syntax/ast.hpp"

namespace ov_typeset::ev {

struct EvalError {
  Diagnostic diag;
};

// What the evaluator asks of the layout when it runs inside a context.
struct Hooks {
  virtual ~Hooks() = default;
  virtual std::size_t here_page() = 0;                     // 0-based physical page of the current context
  virtual std::int64_t page_number() = 0;                  // v(page of here)
  virtual std::int64_t final_page_number() = 0;            // v(last page), from the previous pass
  virtual std::optional<std::string> page_numbering() = 0; // the page's numbering pattern
  virtual std::pair<double, double> measure(const Content&) = 0;
  // Introspection of the previous pass: the page (0-based) and page number of a located element;
  // none when no element, or several, carry the key. Footnote numbers are exact.
  virtual std::optional<std::size_t> page_of(const std::string& key) { (void)key; return std::nullopt; }
  virtual std::optional<std::int64_t> page_number_at(const std::string& key) { (void)key; return std::nullopt; }
  virtual std::optional<std::int64_t> footnote_number_at(const std::string& key) { (void)key; return std::nullopt; }
  virtual std::int64_t footnote_number_here() { return 0; }
  virtual bool label_exists(const std::string& label) { (void)label; return true; }
};

// The parameter table of an element function.
struct ParamSpec {
  std::string name;
  std::string type;  // alternatives separated by '|'
  bool settable = false;
};
struct ElemSpec {
  std::string name;
  std::vector<std::string> positional;  // in order; the body last
  bool body_required = false;
  std::vector<ParamSpec> named;
  bool supported = true;  // known to the language but not laid out by this engine yet
};
const ElemSpec* elem_spec(std::string_view name);
std::span<const ElemSpec> elem_specs();  // the whole table, in its order

// Checks and converts a value for a parameter type; the error is "expected T, found U".
std::expected<Value, std::string> check_type(const Value& v, std::string_view spec);

std::string repr_number(const Value& v);  // str() of an int or float

class Evaluator {
 public:
  Evaluator(std::string_view source, std::string path);
  // Evaluates the whole file; the first evaluation error stops it.
  std::expected<Content, Diagnostic> eval_main(const syn::Node& root);

  // Layout-time evaluation (show closures, contexts); errors are returned.
  std::expected<Value, Diagnostic> call_show(const FuncP& fn, const Content& it, Hooks* hooks);
  std::expected<Value, Diagnostic> eval_context(const ContextExpr& c, Hooks* hooks);
  std::expected<Value, Diagnostic> call(const FuncP& fn, std::vector<Value> args, Hooks* hooks);

  std::vector<Diagnostic> take_warnings() { return std::move(warnings_); }
  std::uint32_t rules_made() const { return next_rule_; }  // grows with every show rule made
  std::vector<Diagnostic>& warnings() { return warnings_; }
  Span span_of(const syn::Node* n) const;
  Span span_of(std::uint32_t s, std::uint32_t e) const;

  // Used by the evaluator's internals.
  struct Impl;

 private:
  std::string_view source_;
  std::string path_;
  std::vector<Diagnostic> warnings_;
  std::uint32_t next_rule_ = 1;
  Hooks* hooks_ = nullptr;
  int context_depth_ = 0;
  int call_depth_ = 0;
  friend struct Impl;
};

// Converts a shown value (embedded expression, context result) to content.
std::expected<Content, std::string> display(const Value& v);

}  // namespace ov_typeset::ev
namespace ov_typeset::ev { std::expected<std::string, std::string> format_numbering(const std::string& pat, const std::vector<std::int64_t>& ns); }
