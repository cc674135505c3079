#pragma once
// Helpers shared by the engine's tests.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "eval/eval.hpp"
#include "golden.hpp"
#include "ov_typeset/typeset.hpp"
#include "syntax/ast.hpp"

namespace ov_typeset::test {

// What a shell command writes to its standard output ("" when it cannot be started).
inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// A path for a file named `name` in this process's own scratch folder, `prefix` + its pid.
inline std::filesystem::path scratch_in(const std::string& prefix, const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()));
  std::filesystem::create_directories(d);
  return d / name;
}

// The plain text of content: text, spaces as " ", paragraph breaks as "|", element bodies inline.
inline std::string plain(const ev::Content& c) {
  std::string out;
  std::function<void(const ev::Content&)> rec = [&](const ev::Content& cc) {
    if (!cc) return;
    for (const auto& e : *cc) {
      switch (e->kind) {
        case ev::EK::Text: out += e->text; break;
        case ev::EK::Space: out += ' '; break;
        case ev::EK::Parbreak: out += '|'; break;
        case ev::EK::Linebreak: out += "\\n"; break;
        case ev::EK::Context: out += "<context>"; break;
        case ev::EK::Styled: out += "{" + e->style->elem + e->style->selector + ":"; rec(e->body); out += "}"; break;
        case ev::EK::Elem: {
          out += e->name + "(";
          for (const auto& [k, v] : e->fields.entries) {
            if (auto b = v.get<ev::Content>()) { rec(*b); continue; }
            out += k + "=" + ev::type_name(v) + ";";
          }
          out += ")";
          break;
        }
      }
    }
  };
  rec(c);
  return out;
}

struct EvalOutcome {
  std::string text;   // plain text of the content, when it evaluated
  std::string error;  // the first error (syntax or evaluation), when it did not
  std::vector<std::string> warnings;
};

inline EvalOutcome evaluate(const std::string& src) {
  EvalOutcome o;
  auto parsed = syn::parse(src, "/main.ov");
  if (!parsed.errors.empty()) {
    o.error = parsed.errors[0].message;
    return o;
  }
  ev::Evaluator e(src, "/main.ov");
  auto c = e.eval_main(*parsed.root);
  for (const auto& w : e.warnings()) o.warnings.push_back(w.message);
  if (!c) o.error = c.error().message;
  else o.text = plain(*c);
  return o;
}

inline std::vector<FontRef> fonts() {
  auto d = default_fonts();
  return {d.begin(), d.end()};
}

// Compiles with a fresh engine; a document is also checked against its stored output hashes.
inline std::expected<Document, Failure> compile(const std::string& src, std::vector<FontRef> f = fonts()) {
  MemoryWorld w(std::move(f));
  w.set_main(src);
  Engine e;
  auto doc = e.compile(w);
  if (doc) check_output(*doc);
  return doc;
}

}  // namespace ov_typeset::test
