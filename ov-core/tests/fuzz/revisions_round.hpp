#pragma once
// One round of the revisions check shared by the fuzz target and the mutation tests: a Word
// package whose main part is the given text goes through the Word import, the reading of its
// revisions and their replay on a CRDT document. Every state must pass the document check, and
// every error must be one sentence. Answers what went wrong, or an empty text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ov_core/revisions.hpp"
#include "ov_docx/package.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/test_env.hpp"

namespace ov_core::fuzz {

// Largest main part a round takes: mutated files stay small enough for many rounds a second.
inline constexpr std::size_t kMaxMainPart = 256 * 1024;

inline std::string one_sentence(std::string_view what, const std::string& text) {
  if (text.empty()) return std::string(what) + ": an empty error text";
  if (text.find('\n') != std::string::npos) return std::string(what) + ": an error over several lines: " + text;
  return "";
}

inline std::string revisions_round(ov_docx::package::Package package, std::string_view main_part) {
  if (main_part.size() > kMaxMainPart) return "";
  package.set("word/document.xml", std::vector<std::uint8_t>(main_part.begin(), main_part.end()));
  const auto bytes = package.write();
  auto env = ov_model::env::TestEnv::make(1'800'000'000'000, {}, 11);
  ov_model::IdGen gen(env);
  auto first = ov_docx::import::import(bytes, gen);
  if (!first) return one_sentence("import", first.error().text());
  if (auto c = first->document.check(); !c) return "the import's document fails its check: " + c.error().text();
  auto read = revisions::read_revisions(bytes, env, *first);
  if (!read) return one_sentence("read_revisions", read.error().text());
  if (!*read) return first->revisions.empty() ? "" : "revisions found but no states read";
  const revisions::Revisions& r = **read;
  if (auto c = r.base.check(); !c) return "the base fails its check: " + c.error().text();
  for (std::size_t k = 0; k < r.steps.size(); ++k)
    if (auto c = r.steps[k].document.check(); !c)
      return "step " + std::to_string(k + 1) + " fails its check: " + c.error().text();
  if (r.steps.empty()) return "no steps for the revisions found";
  if (!(r.steps.back().document == first->document)) return "the last step is not the import's document";

  ov_crdt::Doc live(0x1234);
  ov_model::crdt_io::configure(live);
  if (auto w = ov_model::crdt_io::write_document(live, r.base); !w) return one_sentence("write", w.error().text());
  auto replay = revisions::word_revisions(live, r, env, env->now_ms());
  if (!replay) return one_sentence("word_revisions", replay.error());
  ov_crdt::Doc other(0x5678);
  ov_model::crdt_io::configure(other);
  auto snapshot = live.export_snapshot();
  if (!snapshot || !other.import(*snapshot) || !other.import(replay->update)) return "the replay does not import";
  auto back = ov_model::crdt_io::read_document(other);
  if (!back) return one_sentence("read back", back.error().text());
  if (auto c = back->check(); !c) return "the replayed document fails its check: " + c.error().text();
  return "";
}

}  // namespace ov_core::fuzz
