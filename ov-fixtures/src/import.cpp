/*
 * Turns a parsed Fixture into an ov_model Document, or returns the first FixtureError met on the
 * way. Blocks arrive as a flat list in reading order, and a stack of open clauses turns their
 * levels into nesting before the signature is built and the result is normalized and checked. IDs
 * spelled out in the fixture are parsed, while nodes without one draw from a single IdGen that is
 * passed by reference through the conversion. The order of those draws decides which node gets
 * which ID, so moving a draw changes the IDs of the nodes after it.
 */
#include "ov_fixtures/import.hpp"

#include <utility>

namespace ov_fixtures::import {
namespace {

namespace m = ov_model::model;
using ov_model::Id;

// The message of each error states the rule that was broken. Callers put the offending text in
// item; line stays 0, as conversion has no notation line to report.
FixtureError bad_id() { return FixtureError{"fixture IDs are ULIDs", 0, {}}; }
FixtureError bad_term() { return FixtureError{"fixture term is defined", 0, {}}; }

// Parses an ID taken from the fixture. On failure the error carries the rejected text in item, so
// a caller can pass it on without adding anything.
std::expected<Id, FixtureError> id_of(const std::string& text) {
  auto id = Id::parse(text);
  if (!id) {
    auto e = bad_id();
    e.item = text;
    return std::unexpected(std::move(e));
  }
  return std::move(*id);
}

// Looks up the ID of a defined term by its exact text, case and plural included. "Taxes" is not
// found when the key is "Tax", so a Use has to hold the term as defined and leave the plural
// ending to a neighbouring Text.
std::expected<Id, FixtureError> term_id(const TermIds& terms, const std::string& text) {
  const auto it = terms.find(text);
  if (it == terms.end()) {
    auto e = bad_term();
    e.item = text;
    return std::unexpected(std::move(e));
  }
  // Returns a copy, because the map is const and the same term can be looked up again for later
  // uses.
  return it->second;
}

// Builds one stretch of text. Without marks it is plain; the definition and term reference cases
// below pass exactly one mark.
m::Text run(std::string text, std::vector<m::Mark> marks = {}) {
  return m::Text{std::move(text), std::move(marks)};
}

// Converts inline pieces one for one and in order, so the result has as many elements as the
// input. The first ID or term that cannot be resolved ends the conversion, and the pieces
// converted so far are dropped.
std::expected<std::vector<m::Inline>, FixtureError> inlines(const std::vector<Inline>& in,
                                                            const TermIds& terms,
                                                            ov_model::IdGen& ids) {
  std::vector<m::Inline> out;
  out.reserve(in.size());
  for (const auto& i : in) {
    if (const auto* t = std::get_if<Text>(&i)) {
      out.emplace_back(run(t->text));
    } else if (const auto* d = std::get_if<Define>(&i)) {
      auto term = term_id(terms, d->text);
      // The error is wrapped again because the failed result holds an Id while this function
      // returns a vector; only the error type is shared.
      if (!term) return std::unexpected(term.error());
      // Definition and use look up the same key, so the definition mark and every reference to
      // that term carry the same ID. Only the kind of mark differs.
      out.emplace_back(run(d->text, {m::Mark{m::Mark::Definition{std::move(*term)}}}));
    } else if (const auto* u = std::get_if<Use>(&i)) {
      auto term = term_id(terms, u->text);
      if (!term) return std::unexpected(term.error());
      out.emplace_back(run(u->text, {m::Mark{m::Mark::TermRef{std::move(*term)}}}));
    } else if (const auto* r = std::get_if<Ref>(&i)) {
      auto target = id_of(r->id);
      if (!target) return std::unexpected(target.error());
      // The reference stores the target's ID and asks for the number form, so no label text is
      // written here. Whether the target exists in the document is not tested at this point, only
      // that its ID parses.
      out.emplace_back(m::Xref{std::move(*target), m::XrefForm::number, std::nullopt, std::nullopt});
    } else {
      // The last alternative is taken without a test. If Inline gains another alternative,
      // std::get throws std::bad_variant_access here until a branch is added for it.
      const auto& f = std::get<Footnote>(i);
      auto fid = id_of(f.id);
      if (!fid) return std::unexpected(fid.error());
      m::Footnote note{std::move(*fid), {}};
      // The fixture supplies an ID for the note but none for the paragraph inside it, so that one
      // is drawn from ids. The note's text becomes a single unmarked run: terms and references in
      // it are not resolved.
      note.paragraphs.push_back(para(ids.next_id(), "footnote", f.text));
      out.emplace_back(std::move(note));
    }
  }
  return out;
}

// Builds a paragraph of style "body" from an explicit ID and its inlines. Loose paragraphs and the
// paragraph inside a list item both pass through here, so they are converted by the same rules.
std::expected<m::Paragraph, FixtureError> body(const std::string& id,
                                               const std::vector<Inline>& in,
                                               const TermIds& terms, ov_model::IdGen& ids) {
  auto pid = id_of(id);
  if (!pid) return std::unexpected(pid.error());
  auto content = inlines(in, terms, ids);
  if (!content) return std::unexpected(content.error());
  return m::Paragraph{std::move(*pid), "body", std::nullopt, std::move(*content)};
}

}  // namespace

// Builds a paragraph holding at most one plain run. Empty text gives a paragraph with no inlines
// instead of one with an empty run. The caller supplies the ID, which keeps the order of draws
// visible at the call.
ov_model::Paragraph para(ov_model::Id id, std::string style, std::string text) {
  m::Paragraph p{std::move(id), std::move(style), std::nullopt, {}};
  if (!text.empty()) p.inlines.emplace_back(run(std::move(text)));
  return p;
}

// Converts a list and, by recursion, the lists nested in its items. Each item needs two IDs from
// the fixture, one for the item and one for its paragraph. An error at any depth is passed
// straight up, so no partly converted list reaches the caller.
std::expected<ov_model::List, FixtureError> list(const List& fixture_list, const TermIds& terms,
                                                 ov_model::IdGen& ids) {
  auto lid = id_of(fixture_list.id);
  if (!lid) return std::unexpected(lid.error());
  m::List out{std::move(*lid), m::ListKind::legal, std::nullopt, {}};
  out.items.reserve(fixture_list.items.size());
  for (const auto& item : fixture_list.items) {
    auto iid = id_of(item.id);
    if (!iid) return std::unexpected(iid.error());
    auto p = body(item.paragraph, item.inlines, terms, ids);
    if (!p) return std::unexpected(p.error());
    m::ListItem li{std::move(*iid), {}};
    // The item's own paragraph goes in before its sublist, so the blocks keep reading order.
    // Footnote paragraphs draw their IDs in that same order.
    li.blocks.emplace_back(std::move(*p));
    if (item.sublist) {
      auto sub = list(*item.sublist, terms, ids);
      if (!sub) return std::unexpected(sub.error());
      li.blocks.emplace_back(std::move(*sub));
    }
    out.items.push_back(std::move(li));
  }
  return out;
}

// Finishes every open clause at this level or deeper and hands each to its parent, or to blocks
// when it has none. With levels 1 and 2 open, a new level 2 closes only the old 2, which becomes a
// child of 1; a new level 1 closes 2 into 1 and then 1 into blocks. Closing runs from the
// innermost outward, so a clause has all its children before it is moved.
void close_to(std::uint8_t level, std::vector<OpenClause>& open,
              std::vector<ov_model::Block>& blocks) {
  while (!open.empty() && open.back().level >= level) {
    // The clause is moved out before pop_back destroys its slot. After the pop, back() is the
    // parent, which is why the test for an empty stack has to come after it.
    m::Clause done = std::move(open.back().clause);
    open.pop_back();
    if (open.empty()) {
      blocks.emplace_back(std::move(done));
    } else {
      open.back().clause.children.emplace_back(std::move(done));
    }
  }
}

// Runs in a fixed order: terms first, so that any inline can be resolved, then the front matter,
// the blocks, the signature, and last the normalizing and checking of the whole. The caller gets
// either a document that passed both final steps or an error, never a partial document.
std::expected<ov_model::Document, FixtureError> to_document(const Fixture& fixture) {
  // The seed comes from the fixture alone, mixed with kIdSalt by XOR, so no clock or outside
  // random source takes part in the conversion.
  auto ids = ov_model::IdGen::seeded(fixture.seed ^ kIdSalt);

  // Filled completely before any block is converted, so a paragraph may use a term that is defined
  // further down.
  TermIds terms;
  for (const auto& t : fixture.terms) {
    auto tid = id_of(t.id);
    if (!tid) return std::unexpected(tid.error());
    terms.emplace(t.text, std::move(*tid));
  }

  std::vector<m::Block> blocks;
  // These three paragraphs take the first three drawn IDs and stand at the top level, ahead of
  // every clause.
  blocks.emplace_back(para(ids.next_id(), "title", fixture.title));
  blocks.emplace_back(para(ids.next_id(), "party", fixture.party_a));
  blocks.emplace_back(para(ids.next_id(), "party", fixture.party_b));

  std::vector<OpenClause> open;
  // Puts a block into the innermost open clause, or at the top level while no clause is open.
  // Paragraphs before the first heading therefore stay outside every clause.
  const auto place = [&](m::Block b) {
    if (open.empty()) {
      blocks.push_back(std::move(b));
    } else {
      open.back().clause.children.push_back(std::move(b));
    }
  };
  for (const auto& b : fixture.blocks) {
    if (const auto* c = std::get_if<Clause>(&b)) {
      // Closing comes before pushing, so the levels on the stack rise strictly from bottom to top.
      // Without it, a second section would end up inside the first instead of beside it.
      close_to(c->level, open, blocks);
      auto cid = id_of(c->id);
      if (!cid) return std::unexpected(cid.error());
      m::Clause clause{std::move(*cid), std::nullopt, {}, {}};
      // A clause with no heading text keeps an empty heading list instead of an empty run.
      if (!c->heading.empty()) clause.heading.emplace_back(run(c->heading));
      // The clause stays on the stack, not in blocks, until close_to moves it. Until then its
      // children can still grow.
      open.push_back(OpenClause{c->level, std::move(clause)});
    } else if (const auto* p = std::get_if<Paragraph>(&b)) {
      auto converted = body(p->id, p->inlines, terms, ids);
      if (!converted) return std::unexpected(converted.error());
      place(std::move(*converted));
    } else {
      auto converted = list(std::get<List>(b), terms, ids);
      if (!converted) return std::unexpected(converted.error());
      place(std::move(*converted));
    }
  }
  // Level 0 is not above any unsigned level, so this closes everything still open. Without it the
  // last article and its sections would stay on the stack and be missing from the document.
  close_to(0, open, blocks);

  auto sid = id_of(fixture.signature.id);
  if (!sid) return std::unexpected(sid.error());
  // The braces evaluate from left to right, so the signature paragraph draws its ID after all
  // footnote paragraphs and before the signatories.
  m::SignatureBlock signature{std::move(*sid),
                              para(ids.next_id(), "signature", fixture.signature.intro), {}};
  for (const auto& party : fixture.signature.parties) {
    // One signatory for each party, in fixture order, each with a drawn ID. The fields after the
    // party name are left blank.
    signature.signatories.push_back(m::Signatory{ids.next_id(), party, "", "", std::nullopt});
  }

  m::Document doc;
  doc.lang = fixture.german ? "de" : "en";
  doc.blocks = std::move(blocks);
  doc.signature = std::move(signature);
  doc.page = ov_model::page::Page::default_page();
  // The normalized form replaces the document built above, so the check that follows, and the
  // caller, see that form and not the one assembled here.
  auto normal = doc.normalized();
  if (!normal) {
    return std::unexpected(FixtureError{
        "the document does not read back from the editor tree: " + normal.error().text(), 0, {}});
  }
  doc = std::move(*normal);
  // Checked after normalizing, so the check covers exactly the value that is returned.
  if (auto checked = doc.check(); !checked) {
    return std::unexpected(
        FixtureError{"the document fails its check: " + checked.error().text(), 0, {}});
  }
  return doc;
}

}  // namespace ov_fixtures::import
