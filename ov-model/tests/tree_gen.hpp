/*
 * Draws documents from one seeded random engine and damages editor trees made from them.
 * document() calls block(), which recurses through lists, tables and clauses, while inlines() and
 * paragraph() call each other through footnotes; a depth passed down the calls ends both
 * recursions. The engine and the id counter are shared by all methods, so each draw shifts those
 * after it, and adding one changes what later seeds produce. The builders keep to forms that
 * survive a round trip, and mutate() then breaks those forms on purpose.
 */
#pragma once
// A seeded generator of valid documents and of random damage to editor trees, for the tests
// that compare whole families of generated cases.

#include <cstdlib>
#include <random>
#include <string>

#include "tree_helpers.hpp"

namespace tree {

using namespace ov_model;

// The number of generated cases: `quick` by default, `long_mode` with OV_LONG_TESTS=1.
inline int iterations(int quick, int long_mode) {
  // getenv() gives null for an unset variable, so the pointer is tested before a string is made
  // from it. Values other than exactly "1" keep the quick count.
  const char* e = std::getenv("OV_LONG_TESTS");
  return (e && std::string(e) == "1") ? long_mode : quick;
}

// Valid documents of a few blocks, nested up to three levels, with every kind of node,
// mark and attribute; and random changes to editor trees.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, both included. n must be at least 1: with 0 the unsigned n - 1 wraps to the
  // largest value, hence the checks for empty content before calls. The standard does not fix how
  // the distribution maps engine output, so a seed may give another case with another standard
  // library.
  std::uint64_t pick(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return pick(2) == 0; }

  // Counts up from 1 and never repeats within one Gen, so ids are unique until mutate() copies or
  // inserts some.
  Id fresh() { return tree::mkid(++next_id_); }

  std::string word() {
    // No entry is empty, so a text run always has text. Quotes, line breaks, tabs and non-ASCII
    // letters exercise escaping.
    static const char* words[] = {"a", "clause", " ", "Kündigung", "§", "\"q\"", "x\ny", "\t", "é", "ümlaut 1.2"};
    return words[pick(std::size(words))];
  }

  std::optional<std::string> maybe_word() { return coin() ? std::optional<std::string>(word()) : std::nullopt; }

  std::optional<Local> local() {
    if (coin()) return std::nullopt;
    Local l;
    // Repeats until at least one property is set, because an empty Local would be dropped on
    // conversion and the document would not compare equal. A round leaves all six unset once in 64
    // times.
    do {
      if (coin()) l.align = static_cast<Align>(pick(4));
      if (coin()) l.indent_left_tw = static_cast<std::int32_t>(pick(4000)) - 2000;
      // Takes the two ends of the 32-bit range, where a conversion through a narrower or unsigned
      // type would show.
      if (coin()) l.indent_first_tw = coin() ? INT32_MIN : INT32_MAX;
      if (coin()) l.space_after_tw = static_cast<std::int32_t>(pick(500));
      if (coin()) l.keep_with_next = coin();
      if (coin()) l.page_break_before = coin();
    } while (l.is_empty());
    return l;
  }

  std::vector<Mark> marks() {
    std::vector<Mark> out;
    // Each kind is considered once, with a chance of one in five, so marks do not repeat and come
    // in a fixed order. Runs with the same marks therefore compare equal below.
    for (std::size_t k = 0; k < 13; ++k) {
      if (pick(5) != 0) continue;
      switch (k) {
        case 0: out.emplace_back(Mark::Definition{fresh()}); break;
        case 1: out.emplace_back(Mark::TermRef{fresh()}); break;
        case 2: out.emplace_back(Mark::Link{coin() ? "https://example.com/" + word() : "../rel"}); break;
        case 3: out.emplace_back(Mark::Strong{}); break;
        case 4: out.emplace_back(Mark::Em{}); break;
        case 5: out.emplace_back(Mark::Underline{coin()}); break;
        case 6: out.emplace_back(Mark::Strike{}); break;
        case 7: out.emplace_back(Mark::SmallCaps{}); break;
        case 8: out.emplace_back(Mark::Caps{}); break;
        case 9: out.emplace_back(Mark::Sup{}); break;
        case 10: out.emplace_back(Mark::Sub{}); break;
        case 11:
          // Each of the three parts may be missing, even all at once. The size covers the whole
          // unsigned 32-bit range, from 0 to 2^32 - 1.
          out.emplace_back(Mark::Font{maybe_word(),
                                      coin() ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(pick(1ull << 32)))
                                             : std::nullopt,
                                      coin() ? std::optional<std::string>("#a0b1c2") : std::nullopt});
          break;
        case 12: out.emplace_back(Mark::Highlight{coin() ? "yellow" : word()}); break;
      }
    }
    return out;
  }

  std::vector<Inline> inlines(std::size_t depth) {
    std::vector<Inline> out;
    const auto n = pick(6);
    for (std::uint64_t i = 0; i < n; ++i) {
      switch (pick(5)) {
        case 0:
        case 1: {
          Text t{word() + word(), marks()};
          // Adjacent runs with equal marks are one run in the editor tree.
          if (!out.empty()) {
            // Joins the run to the one before it and leaves the switch. Two separate runs would
            // come back from the tree as one and fail the comparison. Only the last inline
            // matters, since a hard break or footnote keeps runs apart.
            if (auto* prev = out.back().get_if<Text>(); prev && prev->marks == t.marks) {
              prev->text += t.text;
              break;
            }
          }
          out.emplace_back(std::move(t));
          break;
        }
        case 2: out.emplace_back(HardBreak{}); break;
        case 3:
          // At the depth limit this adds nothing, so the result can be shorter than n.
          if (depth < max_depth_) {
            Footnote f{fresh(), {}};
            const auto m = 1 + pick(2);
            for (std::uint64_t j = 0; j < m; ++j) f.paragraphs.push_back(paragraph(depth + 1));
            out.emplace_back(std::move(f));
          }
          break;
        case 4: {
          // The target is a fresh id, so it names no node of the document. shown is filled only
          // together with doc, because the shown text of a local reference is not kept by the
          // conversion.
          Xref x{fresh(), static_cast<XrefForm>(pick(4)), std::nullopt, std::nullopt};
          if (coin()) {
            x.doc = word();
            x.shown = maybe_word();
          }
          out.emplace_back(std::move(x));
          break;
        }
      }
    }
    return out;
  }

  Paragraph paragraph(std::size_t depth) {
    static const char* styles[] = {"body", "heading1", "", "custom style"};
    // A braced list is evaluated from left to right, which keeps the order of these draws fixed.
    Paragraph p{fresh(), styles[pick(4)], local(), {}};
    p.inlines = inlines(depth);
    return p;
  }

  List list(std::size_t depth) {
    List l{fresh(), static_cast<ListKind>(pick(3)), maybe_word(), {}};
    const auto n = 1 + pick(3);
    for (std::uint64_t i = 0; i < n; ++i) {
      ListItem item{fresh(), {}};
      // Each item begins with a paragraph; further blocks may follow it.
      item.blocks.emplace_back(paragraph(depth + 1));
      // With a limit of 3, a list at depth 1 adds up to two more blocks per item, at depth 2. A
      // list at depth 2 adds none, since 2 + 1 is not below 3.
      const auto more = depth + 1 < max_depth_ ? pick(3) : 0;
      for (std::uint64_t j = 0; j < more; ++j) item.blocks.push_back(block(depth + 1, true));
      l.items.push_back(std::move(item));
    }
    return l;
  }

  Block block(std::size_t depth, bool inner) {
    // Inside list items and table cells, and at the depth limit, only the first two cases can be
    // drawn: paragraph or list. Tables, clauses and figures appear at the top or directly in a
    // clause.
    const auto kinds = inner || depth >= max_depth_ ? 2 : 5;
    switch (pick(kinds)) {
      case 0: return paragraph(depth);
      case 1:
        // At the limit a list becomes a paragraph, which ends the recursion.
        if (depth < max_depth_) return list(depth);
        return paragraph(depth);
      case 2: {
        Table t{fresh(), maybe_word(), {}};
        const auto rows = pick(3);
        for (std::uint64_t r = 0; r < rows; ++r) {
          Row row{fresh(), coin(), {}};
          const auto cells = pick(3);
          for (std::uint64_t c = 0; c < cells; ++c) {
            // The last number is either 1 or 4294967295, the largest unsigned 32-bit value, so the
            // extreme has to survive conversion too.
            Cell cell{fresh(), static_cast<std::uint32_t>(1 + pick(3)),
                      coin() ? 1u : 4294967295u, {}};
            const auto blocks = 1 + pick(2);
            for (std::uint64_t b = 0; b < blocks; ++b) cell.blocks.push_back(block(depth + 1, true));
            row.cells.push_back(std::move(cell));
          }
          t.rows.push_back(std::move(row));
        }
        return t;
      }
      case 3: {
        Clause c{fresh(), local(), inlines(depth), {}};
        // Up to three children, none included; they may be clauses again because inner is false.
        const auto n = pick(4);
        for (std::uint64_t i = 0; i < n; ++i) c.children.push_back(block(depth + 1, false));
        return c;
      }
      default:
        return Figure{fresh(), maybe_word(), coin() ? word() : "", coin() ? word() + word() : ""};
    }
  }

  Document document() {
    Document d;
    d.lang = coin() ? "en" : "de";
    const auto n = 1 + pick(4);
    // Depth starts at 1, so with a limit of 3 a clause can hold a clause whose children are
    // paragraphs.
    for (std::uint64_t i = 0; i < n; ++i) d.blocks.push_back(block(1, false));
    if (coin()) {
      SignatureBlock s{fresh(), paragraph(1), {}};
      const auto m = 1 + pick(3);
      for (std::uint64_t i = 0; i < m; ++i) {
        Signatory sig{fresh(), word(), word(), word(), std::nullopt};
        if (coin()) {
          SignatoryExecution e;
          e.kind = static_cast<EntityKind>(pick(6));
          e.role = word();
          if (coin()) e.acting_through = {word(), word()};
          e.witness = coin();
          e.qes_space = true;
          sig.execution = e;
        }
        s.signatories.push_back(std::move(sig));
      }
      d.signature = std::move(s);
    }
    return d;
  }

  json::Json random_value() {
    // Mixes plausible values with wrong types and with numbers such as 1e300 and 2^64 - 1 that no
    // signed 64-bit integer holds. The id texts, from 0 to 99, can match an id already in the
    // tree.
    switch (pick(12)) {
      case 0: return nullptr;
      case 1: return coin();
      case 2: return static_cast<std::int64_t>(pick(10)) - 5;
      case 3: return 1.5;
      case 4: return 1e300;
      case 5: return word();
      case 6: return tree::I(static_cast<int>(pick(100)));
      case 7: return json::Json::array({1, "x"});
      case 8: return json::Json::object({{"bullet", nullptr}});
      case 9: return json::Json::object({{"align", "left"}, {"extra", 1}});
      case 10: return 18446744073709551615ull;
      default: return json::Json::object();
    }
  }

  std::string random_type() {
    static const char* types[] = {"doc",        "paragraph", "clause",   "clause_heading", "list",
                                  "list_item",  "table",     "table_row", "table_cell",    "figure",
                                  "signature_block", "signatory", "text", "footnote", "xref",
                                  "hard_break", "bogus"};
    return types[pick(std::size(types))];
  }

  // One random change somewhere in the tree.
  void mutate(PmNode& root) {
    // Walks down from the root, stopping at each level with a chance of one in three or when there
    // are no children. The content is changed only after the walk, so the pointer stays valid.
    PmNode* n = &root;
    while (!n->content.empty() && pick(3) != 0) n = &n->content[pick(n->content.size())];
    switch (pick(8)) {
      case 0: n->type = random_type(); break;
      case 1: n->attrs.reset(); break;
      case 2: {
        static const char* names[] = {"id", "style", "local", "kind", "colspan", "rowspan", "header",
                                      "target", "form", "doc", "shown", "execution", "party", "alt", "asset"};
        // The attributes may be missing or may not be an object, and a key can be set only on an
        // object.
        if (!n->attrs || !n->attrs->is_object()) n->attrs = json::Json::object();
        (*n->attrs)[names[pick(std::size(names))]] = random_value();
        break;
      }
      case 3:
        if (!n->content.empty()) n->content.erase(n->content.begin() + static_cast<long>(pick(n->content.size())));
        break;
      case 4:
        // Copies a whole subtree, ids included, which produces duplicate ids. push_back() may take
        // an element of the same vector, even when the storage grows.
        if (!n->content.empty()) n->content.push_back(n->content[pick(n->content.size())]);
        break;
      case 5: {
        PmNode extra;
        extra.type = random_type();
        if (extra.type == "text") extra.text = word();
        if (coin()) extra.attrs = json::Json::object({{"id", tree::I(static_cast<int>(pick(50)))}});
        // One more than the size is passed to pick() so that the end is a possible place and an
        // empty node works too.
        n->content.insert(n->content.begin() + static_cast<long>(pick(n->content.size() + 1)), std::move(extra));
        break;
      }
      case 6: {
        static const char* marks[] = {"definition", "term_ref", "link", "font", "highlight", "underline", "sup", "nope"};
        PmMark m{marks[pick(std::size(marks))], std::nullopt};
        // The same two attributes go on whatever mark was drawn, so they often do not belong to
        // it.
        if (coin()) m.attrs = json::Json::object({{"term", random_value()}, {"href", random_value()}});
        n->marks.push_back(std::move(m));
        break;
      }
      default:
        if (n->content.size() > 1) std::swap(n->content.front(), n->content.back());
        break;
    }
  }

 private:
  std::mt19937_64 rng_;
  // Number of the last id handed out; fresh() raises it before use.
  int next_id_ = 0;
  std::size_t max_depth_ = 3;
};

}  // namespace tree
