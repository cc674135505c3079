#pragma once
// A base and a version of the English sample for the tests of tracked changes: the version has
// an inserted word, a deleted paragraph, a moved clause, text made bold, a deleted footnote, a
// changed paragraph style and an added list item.

#include <string_view>
#include <utility>
#include <vector>

#include "ov_fixtures/fixtures.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::test {

using namespace ov_model;

// A paragraph of the blocks whose text begins with `start`, or none.
inline Paragraph* find_para(std::vector<Block>& bs, std::string_view start) {
  for (auto& b : bs) {
    if (auto* p = b.get_if<Paragraph>(); p && p->plain_text().starts_with(start)) return p;
    std::vector<std::vector<Block>*> inner;
    if (auto* c = b.get_if<Clause>()) inner.push_back(&c->children);
    if (auto* l = b.get_if<List>())
      for (auto& it : l->items) inner.push_back(&it.blocks);
    for (auto* v : inner)
      if (auto* p = find_para(*v, start)) return p;
  }
  return nullptr;
}

inline Clause* find_clause(std::vector<Block>& bs, std::string_view heading) {
  for (auto& b : bs)
    if (auto* c = b.get_if<Clause>()) {
      if (plain_text(c->heading) == heading) return c;
      if (auto* in = find_clause(c->children, heading)) return in;
    }
  return nullptr;
}

// The English sample and a version of it with an inserted word, a deleted paragraph, a moved
// clause, text made bold, a deleted footnote, a changed paragraph style and an added list item.
inline std::pair<Document, Document> edited_sample() {
  Document a = ov_fixtures::english_sample();
  Document b = a;
  IdGen ids = IdGen::seeded(77);
  auto* entered = find_para(b.blocks, "This Stock Purchase Agreement is entered into");
  for (auto& in : entered->inlines)
    if (auto* x = in.get_if<Text>(); x && x->text.find("entered") != std::string::npos) {
      x->text.insert(x->text.find("entered"), "duly ");
      break;
    }
  std::erase_if(b.blocks, [](const Block& x) {
    const auto* p = x.get_if<Paragraph>();
    return p && p->plain_text().starts_with("The Seller is the record");
  });
  auto* defs = find_clause(b.blocks, "Definitions and Interpretation");
  auto moved = defs->children[2];  // Accounting Terms
  defs->children.erase(defs->children.begin() + 2);
  defs->children.push_back(moved);
  auto* sale = find_para(b.blocks, "On the terms and subject to the conditions");
  for (std::size_t k = 0; k < sale->inlines.size(); ++k)
    if (auto* x = sale->inlines[k].get_if<Text>(); x && x->marks.empty() && x->text.find("terms") != std::string::npos) {
      const std::string whole = x->text;
      const auto at = whole.find("terms");
      sale->inlines.erase(sale->inlines.begin() + static_cast<std::ptrdiff_t>(k));
      sale->inlines.insert(sale->inlines.begin() + static_cast<std::ptrdiff_t>(k),
                           {Text{whole.substr(0, at), {}}, Text{"terms", {Mark::Strong{}}}, Text{whole.substr(at + 5), {}}});
      break;
    }
  auto* noted = find_para(b.blocks, "\"Target Working Capital\"");
  std::erase_if(noted->inlines, [](const Inline& i) { return i.is<Footnote>(); });
  find_para(b.blocks, "The parties have participated jointly")->style = "quote";
  auto* interp = find_clause(b.blocks, "Interpretation");
  auto& list = *interp->children[1].get_if<List>();
  list.items.push_back(ListItem{ids.next_id(), {Paragraph{ids.next_id(), "body", std::nullopt,
                                                          {Text{"a reference to a day is to a calendar day.", {}}}}}});
  return {std::move(a), std::move(b)};
}

}  // namespace ov_docx::test
