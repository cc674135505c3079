// Local text edits against a plain array of code points. Most edits land next to the previous one
// (where a document finds its place by a short walk from its last edit), some jump elsewhere; in
// between, a second replica's edits are imported, the open transaction is rolled back, or the
// document is forked, each of which changes or copies the tree under the last edit's place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <ov_crdt/crdt.hpp>

namespace ov_crdt {
namespace {

using Model = std::vector<char32_t>;

std::string utf8(const Model& m, std::size_t from = 0, std::size_t to = std::string::npos) {
  std::string out;
  to = std::min(to, m.size());
  for (std::size_t i = from; i < to; ++i) {
    char32_t c = m[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::size_t u16_of(const Model& m, std::size_t scalar) {
  std::size_t u = 0;
  for (std::size_t i = 0; i < scalar; ++i) u += m[i] >= 0x10000 ? 2 : 1;
  return u;
}

// Positions and counts of one edit in the unit it is made in.
std::size_t in_unit(const Model& m, std::size_t scalar, Unit u) { return u == Unit::Scalar ? scalar : u16_of(m, scalar); }

Text first_text(Doc& d) { return std::get<Text>(std::get<List>(d.root_map("doc").get("children")).get(0)); }

struct Editor {
  explicit Editor(std::uint64_t seed) : rng(seed), doc(1), other(2), text(make(doc)) {
    (void)doc.commit();
    sync_other();
  }
  static Text make(Doc& d) { return *d.root_map("doc").insert_list("children")->insert_text(0); }

  std::mt19937_64 rng;
  Doc doc, other;
  Text text;
  Model model, committed;  // now, and when the transaction began
  std::size_t last = 0;    // scalar position after the last local edit

  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng() % n); }
  Unit unit() { return pick(2) ? Unit::Utf16 : Unit::Scalar; }
  Model word() {
    static const char32_t pool[] = {U'a', U'b', U' ', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0001D11E'};
    Model w(1 + pick(3));
    for (auto& c : w) c = pool[pick(std::size(pool))];
    return w;
  }
  std::size_t near() {
    std::size_t p = last + pick(5);
    p = p >= 2 ? p - 2 : 0;
    return std::min(p, model.size());
  }
  void sync_other() { ASSERT_TRUE(other.import(*doc.export_updates(other.oplog_vv()))); }
  Text other_text() { return first_text(other); }

  void insert(std::size_t p, const Model& w) {
    Unit u = unit();
    ASSERT_TRUE(text.insert(in_unit(model, p, u), utf8(w), u)) << "insert at " << p;
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(p), w.begin(), w.end());
    last = p + w.size();
  }
  void remove(std::size_t p, std::size_t n) {
    Unit u = unit();
    std::size_t a = in_unit(model, p, u), b = in_unit(model, p + n, u);
    ASSERT_TRUE(text.remove(a, b - a, u)) << "remove " << n << " at " << p;
    model.erase(model.begin() + static_cast<std::ptrdiff_t>(p), model.begin() + static_cast<std::ptrdiff_t>(p + n));
    last = p;
  }
  void commit() {
    ASSERT_TRUE(doc.commit());
    committed = model;
  }

  void step() {
    const std::size_t r = pick(100);
    if (r < 40) {
      insert(near(), word());
    } else if (r < 55 && !model.empty()) {  // backspace
      std::size_t p = near();
      std::size_t n = std::min<std::size_t>(1 + pick(2), p);
      if (n > 0) remove(p - n, n);
    } else if (r < 65 && last < model.size()) {  // forward delete
      remove(last, std::min<std::size_t>(1 + pick(3), model.size() - last));
    } else if (r < 72) {  // somewhere else
      insert(pick(model.size() + 1), word());
    } else if (r < 75 && model.size() > 4) {  // a wide selection
      std::size_t p = pick(model.size() - 2);
      remove(p, 1 + pick(model.size() - p));
    } else if (r < 80) {  // replace the character before
      std::size_t p = near();
      if (p > 0) {
        Unit u = unit();
        std::size_t a = in_unit(model, p - 1, u), b = in_unit(model, p, u);
        Model w = word();
        ASSERT_TRUE(text.splice(a, b - a, utf8(w), u));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(p - 1));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(p - 1), w.begin(), w.end());
        last = p - 1 + w.size();
      }
    } else if (r < 87) {
      commit();
    } else if (r < 91) {  // a remote edit near ours
      commit();
      sync_other();
      Text t = other_text();
      std::size_t p = std::min(near(), model.size());
      Model w = word();
      ASSERT_TRUE(t.insert(p, utf8(w)));
      if (pick(2) && p < model.size()) {
        ASSERT_TRUE(t.remove(p + w.size(), 1));
      }
      ASSERT_TRUE(other.commit());
      ASSERT_TRUE(doc.import(*other.export_updates(doc.oplog_vv())));
      model.clear();
      for (char32_t c : decode(text.to_string())) model.push_back(c);
      committed = model;
    } else if (r < 95) {  // undo the open transaction
      ASSERT_TRUE(doc.rollback());
      model = committed;
      last = std::min(last, model.size());
    } else if (r < 97) {  // a fork edits on its own
      commit();
      Doc f = *doc.fork();
      Text ft = first_text(f);
      std::size_t p = near();
      ASSERT_TRUE(ft.insert(p, "F"));
      Model fm = model;
      fm.insert(fm.begin() + static_cast<std::ptrdiff_t>(p), U'F');
      ASSERT_EQ(ft.to_string(), utf8(fm));
    } else {  // inside a surrogate pair: refused, nothing changes
      for (std::size_t i = 0; i < model.size(); ++i) {
        if (model[i] < 0x10000) continue;
        auto r2 = text.insert(u16_of(model, i) + 1, "x", Unit::Utf16);
        ASSERT_FALSE(r2);
        EXPECT_NE(r2.error().message.find("surrogate pair"), std::string::npos) << r2.error().message;
        break;
      }
    }
  }

  static std::u32string decode(const std::string& s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
      auto b = static_cast<unsigned char>(s[i]);
      int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
      for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
      out += c;
      i += static_cast<std::size_t>(n);
    }
    return out;
  }

  // The text, its sizes and the unit conversions read what the model holds.
  void check(int step) {
    SCOPED_TRACE("after step " + std::to_string(step));
    ASSERT_EQ(text.to_string(), utf8(model));
    ASSERT_EQ(text.size(Unit::Scalar), model.size());
    ASSERT_EQ(text.size(Unit::Utf16), u16_of(model, model.size()));
    for (std::size_t p : {last, last > 0 ? last - 1 : 0, last + 1, model.size() / 2}) {
      if (p > model.size()) continue;
      EXPECT_EQ(text.convert(p, Unit::Scalar, Unit::Utf16), u16_of(model, p)) << "scalar " << p;
      EXPECT_EQ(text.convert(u16_of(model, p), Unit::Utf16, Unit::Scalar), p) << "scalar " << p;
    }
  }
};

TEST(LocalEdits, ReadLikeAPlainArray) {
  const bool long_mode = std::getenv("OV_LONG_TESTS") && std::string(std::getenv("OV_LONG_TESTS")) == "1";
  const std::uint64_t seeds = long_mode ? 300 : 12;
  const int steps = long_mode ? 2000 : 400;
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Editor e(seed);
    for (int s = 0; s < steps; ++s) {
      e.step();
      if (::testing::Test::HasFatalFailure()) return;
      e.check(s);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // the other replica converges on the same text
    e.commit();
    e.sync_other();
    ASSERT_EQ(e.other_text().to_string(), utf8(e.model));
  }
}

// UTF-16 offsets while surrogate pairs come and go: with none visible (tombstones do not count)
// units and scalars coincide, with one visible they differ past it and inside it is refused.
TEST(LocalEdits, Utf16OffsetsAsPairsComeAndGo) {
  const std::string smile = "\xF0\x9F\x98\x80";
  struct Step {
    const char* name;
    std::size_t pos, del;  // UTF-16 units
    std::string ins;
    std::string want;      // the text after the step, or empty when the step is refused
  } steps[] = {
      {"after the pair", 4, 0, "X", "ab" + smile + "Xcd"},
      {"inside the pair", 3, 0, "Y", ""},
      {"the pair goes", 2, 2, "", "abXcd"},
      {"no pair visible: units are scalars", 3, 1, "Z", "abXZd"},
      {"at the end", 5, 0, "!", "abXZd!"},
      {"past the end", 7, 0, "?", ""},
      {"a pair again", 0, 0, smile, smile + "abXZd!"},
      {"after it", 3, 1, "", smile + "aXZd!"},
      {"inside it, removing", 1, 1, "", ""},
  };
  Doc d(1);
  Text t = *d.root_map("doc").insert_list("children")->insert_text(0);
  ASSERT_TRUE(t.insert(0, "ab" + smile + "cd"));
  ASSERT_TRUE(d.commit());
  std::string now = t.to_string();
  for (auto& st : steps) {
    SCOPED_TRACE(st.name);
    auto r = st.ins.empty() ? t.remove(st.pos, st.del, Unit::Utf16) : t.splice(st.pos, st.del, st.ins, Unit::Utf16);
    if (st.want.empty()) {
      EXPECT_FALSE(r);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      now = st.want;
    }
    ASSERT_TRUE(d.commit());
    EXPECT_EQ(t.to_string(), now);
  }
}

// Typing runs and backspace runs long enough to cross leaves, in both units, each checked
// character by character.
TEST(LocalEdits, LongRunsAtOnePlace) {
  struct Case {
    const char* name;
    Unit unit;
    const char* ch;  // one character, typed again and again
    std::size_t width;
  } cases[] = {
      {"ascii, scalars", Unit::Scalar, "a", 1},
      {"ascii, utf-16", Unit::Utf16, "a", 1},
      {"astral, scalars", Unit::Scalar, "\xF0\x9F\x98\x80", 1},
      {"astral, utf-16", Unit::Utf16, "\xF0\x9F\x98\x80", 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Doc d(1);
    Text t = *d.root_map("doc").insert_list("children")->insert_text(0);
    ASSERT_TRUE(t.insert(0, "[]"));
    ASSERT_TRUE(d.commit());
    std::string want = "[]";
    const std::size_t n = 300;
    for (std::size_t i = 0; i < n; ++i) {  // type between the brackets
      ASSERT_TRUE(t.insert(1 + i * c.width, c.ch, c.unit));
      if (i % 7 == 0) {
        ASSERT_TRUE(d.commit());
      }
      want.insert(1 + i * std::strlen(c.ch), c.ch);
      ASSERT_EQ(t.size(c.unit), 2 + (i + 1) * c.width);
    }
    ASSERT_EQ(t.to_string(), want);
    for (std::size_t i = n; i > 0; --i) {  // backspace them all
      ASSERT_TRUE(t.remove(1 + (i - 1) * c.width, c.width, c.unit));
      if (i % 5 == 0) {
        ASSERT_TRUE(d.commit());
      }
      want.erase(1 + (i - 1) * std::strlen(c.ch), std::strlen(c.ch));
      ASSERT_EQ(t.to_string().size(), want.size());
    }
    ASSERT_EQ(t.to_string(), "[]");
    ASSERT_TRUE(t.insert(1, "x", c.unit));  // typing again where the run was
    ASSERT_EQ(t.to_string(), "[x]");
  }
}

}  // namespace
}  // namespace ov_crdt
