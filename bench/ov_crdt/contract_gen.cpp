// The bench's own 300-page contract: seeded (splitmix64, seed 1), in the document layout of the
// editor (node maps with "nodeName", "attributes" and "children"), then edited by three peers.
#include "bench_support.hpp"
#include "splitmix.hpp"

namespace ov_crdt::bench {

namespace {
using ov_crdt::test_support::SplitMix;

// The 18 entries match the bound in words(); change both together.
const char* kWords[] = {"the", "party", "shall", "agreement", "notice", "clause", "term", "supplier", "customer",
                        "within", "days", "written", "consent", "liability", "obligations", "hereunder", "of", "and"};

// A letter and a number, as ids and keys. (Appending: a literal in front of a string trips a false
// -Wrestrict warning of g++ 12 in optimised builds.)
std::string tagged(char letter, std::size_t n) {
  std::string s(1, letter);
  s += std::to_string(n);
  return s;
}

// Returns exactly chars bytes: words are joined until the length is reached, then resize cuts the
// overshoot, often mid-word. With chars 3 and a first draw of "shall" the result is "sha".
std::string words(SplitMix& r, std::size_t chars) {
  std::string s;
  while (s.size() < chars) {
    if (!s.empty()) s += ' ';
    s += kWords[r.below(18)];
  }
  s.resize(chars);
  return s;
}

Map node(List& parent, std::size_t at, const char* name, const std::string& id, const char* style) {
  Map m = *parent.insert_map(at);
  (void)m.set("nodeName", Value(name));
  Map a = *m.insert_map("attributes");
  (void)a.set("id", Value(id));
  (void)a.set("style", Value(style));
  return m;
}

const char* kMarks[] = {"strong", "em", "term_ref", "link"};
}  // namespace

// Doc a writes the base content and receives the history only at the end; three peers started from
// its snapshot do the editing. Both stages draw from r, so an added or reordered draw changes what
// is generated after it.
Contract make_contract(std::size_t history_atoms) {
  SplitMix r{1};
  Doc a(0xA);
  std::vector<std::pair<std::string, Expand>> rules = {{"strong", Expand::After}, {"em", Expand::After}, {"term_ref", Expand::None}, {"link", Expand::None}};
  a.configure_text_style(rules);
  Map root = a.root_map("doc");
  (void)root.set("nodeName", Value("doc"));
  List body = *root.insert_list("children");
  std::vector<ContainerId> texts;
  // Paragraphs and cross references share this counter, so each paragraph uses six values: p0 is
  // followed by x1 to x5, then p6.
  std::size_t nid = 0;
  for (std::size_t c = 0; c < 300; ++c) {
    Map clause = node(body, c, "clause", tagged('c', c), "Clause");
    List kids = *clause.insert_list("children");
    Map heading = node(kids, 0, "heading", tagged('h', c), "Heading1");
    List hk = *heading.insert_list("children");
    Text ht = *hk.insert_text(0);
    (void)ht.insert(0, "Clause " + std::to_string(c + 1) + " " + words(r, 30));
    for (std::size_t p = 0; p < 10; ++p) {
      Map para = node(kids, p + 1, "paragraph", tagged('p', nid++), "Body");
      List pk = *para.insert_list("children");
      Text t = *pk.insert_text(0);
      std::string s = words(r, 330);
      (void)t.insert(0, s);
      // Marks 8 characters in every 40: for 330 characters m runs from 0 to 280, giving eight
      // ranges, and 320 fails the test.
      for (std::size_t m = 0; m + 10 < s.size(); m += 40) (void)t.mark(m, m + 8, kMarks[r.below(4)], Value(true));
      for (std::size_t k = 0; k < 5; ++k) node(pk, pk.size(), "cross_ref", tagged('x', nid++), "Ref");
      texts.push_back(t.id());
    }
  }
  Map styles = a.root_map("styles");
  for (int s = 0; s < 20; ++s) {
    Map st = *styles.mergeable_map("Style" + std::to_string(s));
    (void)st.set("size", Value(10.0 + s));
  }
  Map comments = a.root_map("comments");
  for (int c = 0; c < 50; ++c) {
    List th = *comments.insert_list(tagged('t', c));
    Map msg = *th.insert_map(0);
    (void)msg.set("text", Value("please review"));
  }
  (void)a.commit();
  // history: rounds where two of B, C, D edit from the same version, then everyone merges
  std::vector<Doc> peers;
  for (PeerId p : {PeerId{0xB}, PeerId{0xC}, PeerId{0xD}}) {
    Doc d(p);
    d.configure_text_style(rules);
    (void)d.import(*a.export_snapshot());
    peers.push_back(std::move(d));
  }
  std::size_t atoms = 0;
  Frontiers mid;
  bool mid_set = false;
  while (atoms < history_atoms) {
    // j is i moved on by one or two places, so they never coincide: i = 2 with a draw of 1 gives 4
    // % 3 = 1.
    std::size_t i = r.below(3), j = (i + 1 + r.below(2)) % 3;
    // The peers hold the same version here because each round ends in a full exchange, so one
    // base, taken before the edits, serves all the exports below.
    VersionVector base = peers[i].oplog_vv();
    for (std::size_t who : {i, j}) {
      Doc& d = peers[who];
      for (int e = 0; e < 40 && atoms < history_atoms; ++e) {
        auto ent = d.container(texts[r.below(texts.size())]);
        Text t = std::get<Text>(*ent);
        std::size_t n = t.size();
        // Draws 0 to 5 insert, 6 to 8 remove and 9 marks. A removal drawn for a text of 11 to 30
        // characters becomes a mark; at 10 or fewer neither happens.
        std::size_t kind = r.below(10);
        if (kind < 6) {
          std::size_t len = 1 + r.below(20);
          (void)t.insert(r.below(n + 1), words(r, len));
          atoms += len;
        } else if (kind < 9 && n > 30) {
          // With n above 30 and len at most 30, the bound n - len is at least 1 and the removed
          // range ends inside the text.
          std::size_t len = 1 + r.below(30);
          (void)t.remove(r.below(n - len), len);
          atoms += len;
        } else if (n > 10) {
          std::size_t s = r.below(n - 10);
          (void)t.mark(s, s + 1 + r.below(9), kMarks[r.below(4)], Value(true));
          atoms += 1;
        }
        if (e % 8 == 7) (void)d.commit();
      }
      (void)d.commit();
    }
    for (std::size_t x = 0; x < 3; ++x)
      for (std::size_t y = 0; y < 3; ++y)
        if (x != y) (void)peers[y].import(*peers[x].export_updates(base));
    // Checked only after a round's merge, so mid can lie past the halfway point; with
    // history_atoms 0 it stays default-constructed.
    if (!mid_set && atoms >= history_atoms / 2) {
      mid = peers[0].oplog_frontiers();
      mid_set = true;
    }
  }
  (void)a.import(*peers[0].export_updates(a.oplog_vv()));
  return Contract{std::move(a), mid};
}

}  // namespace ov_crdt::bench
