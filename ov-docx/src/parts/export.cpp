// The two entry points of the Word export and its error.

#include "ov_docx/export.hpp"

#include "ov_docx/body.hpp"
#include "ov_docx/parts.hpp"

namespace ov_docx {

namespace {
// Wraps the text in quotes and puts a backslash before each quote or backslash inside, so a"b
// comes out as "a\"b". Other characters, line breaks included, pass through as they are.
std::string debug_text(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

// These phrases complete the sentence that DocxError::text builds after "points to", so they carry
// no capital and no full stop.
std::string_view problem_text(ov_model::numbering::RefProblem p) {
  switch (p) {
    case ov_model::numbering::RefProblem::Missing: return "text that was deleted";
    case ov_model::numbering::RefProblem::NoNumber:
      return "something without a number; use a page reference or point it at a clause";
    case ov_model::numbering::RefProblem::NoTitle: return "something without a title; show its number instead";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

std::string Broken::debug() const {
  return "Broken { target: " + debug_text(target) + ", problem: " +
         std::string(ov_model::numbering::ref_problem_debug(problem)) + ", place: " + debug_text(place) + " }";
}

std::string DocxError::text() const {
  // std::get throws if the variant holds another alternative, so a new kind of error needs its own
  // branch here and in debug.
  const auto& refs = std::get<Broken>(value).refs;
  if (refs.empty()) return "a reference cannot be written; fix it before exporting";
  std::string out = "the reference in " + refs.front().place + " points to " +
                    std::string(problem_text(refs.front().problem));
  // Names the first reference and counts the others: three broken ones give "(and 2 more broken
  // references)".
  if (refs.size() > 1) out += " (and " + std::to_string(refs.size() - 1) + " more broken references)";
  return out + "; fix it before exporting";
}

std::string DocxError::debug() const {
  std::string out = "Broken([";
  const auto& refs = std::get<Broken>(value).refs;
  for (std::size_t i = 0; i < refs.size(); ++i) {
    if (i) out += ", ";
    out += refs[i].debug();
  }
  return out + "])";
}

std::expected<Bytes, DocxError> clean(const ov_model::Document& document, const PageLookup& pages) {
  // The null options select the plain export and must be null in the package call too, because
  // body and parts have to agree on the mode.
  auto body = body::write(document, pages, nullptr);
  if (!body) return std::unexpected(std::move(body.error()));
  return parts::package(document, *body, nullptr).write();
}

std::expected<NegotiationExport, DocxError> negotiation(const ov_model::Document& document,
                                                        const PageLookup& pages,
                                                        const NegotiationOptions& options) {
  auto body = body::write(document, pages, &options);
  if (!body) return std::unexpected(std::move(body.error()));
  NegotiationExport out;
  // Taken before packaging, which reads the same body.
  out.report = body->report;
  out.bytes = parts::package(document, *body, &options).write();
  return out;
}

}  // namespace ov_docx
