#include "ov_redline/lcs.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

namespace ov_redline::lcs {
namespace {

std::vector<Pair> run(const std::string& a, const std::string& b) {
  std::vector<char32_t> x(a.begin(), a.end()), y(b.begin(), b.end());
  std::vector<Pair> out;
  solve(std::span<const char32_t>(x), std::span<const char32_t>(y), 0, 0, out);
  return out;
}

void expect_valid(const std::vector<std::size_t>& a, const std::vector<std::size_t>& b,
                  const std::vector<Pair>& pairs) {
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    ASSERT_LT(pairs[k].first, a.size());
    ASSERT_LT(pairs[k].second, b.size());
    EXPECT_EQ(a[pairs[k].first], b[pairs[k].second]);
    if (k > 0) {
      EXPECT_LT(pairs[k - 1].first, pairs[k].first);
      EXPECT_LT(pairs[k - 1].second, pairs[k].second);
    }
  }
}

struct Case {
  const char* name;
  std::string a, b;
  std::vector<Pair> want;
};

TEST(Lcs, CaseTable) {
  const std::vector<Case> cases = {
      {"equal", "abc", "abc", {{0, 0}, {1, 1}, {2, 2}}},
      {"a empty", "", "abc", {}},
      {"b empty", "abc", "", {}},
      {"x y x against x x y", "xyx", "xxy", {{0, 0}, {2, 1}}},
      {"p p q q against q q p p", "ppqq", "qqpp", {{2, 0}, {3, 1}}},
      {"prefix and suffix around a change", "abXcd", "abYcd", {{0, 0}, {1, 1}, {3, 3}, {4, 4}}},
      {"suffix never overlaps the prefix", "aa", "aaa", {{0, 0}, {1, 1}}},
      {"unique anchors split stretches", "axbyc", "cxayb", {{1, 1}, {3, 3}}},
      // Equally long answers: the walk skips elements of a first.
      {"ties skip in a", "ab", "ba", {{1, 0}}},
      {"nothing in common", "abc", "xyz", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.a, c.b), c.want) << c.name;
}

TEST(Lcs, OffsetsAreAdded) {
  std::vector<std::size_t> a{1, 2, 3}, b{1, 9, 3};
  std::vector<Pair> out{{0, 0}};
  solve(std::span<const std::size_t>(a), std::span<const std::size_t>(b), 10, 20, out);
  EXPECT_EQ(out, (std::vector<Pair>{{0, 0}, {10, 20}, {12, 22}}));
}

TEST(Lcs, TableBound) {
  // An anchor-free middle (every element repeated) between a prefix and a suffix.
  // Its first and last elements differ, so neither the prefix nor the suffix eats into it.
  const auto make = [](std::size_t middle, std::size_t first, std::size_t last) {
    std::vector<std::size_t> v{100, 101, first};
    v.insert(v.end(), middle - 2, 7);
    v.push_back(last);
    v.push_back(102);
    return v;
  };
  {
    const auto a = make(2001, 1, 2), b = make(2000, 3, 4);  // 4,002,000 cells: refused
    std::vector<Pair> out;
    solve(std::span<const std::size_t>(a), std::span<const std::size_t>(b), 0, 0, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], Pair(0, 0));
    EXPECT_EQ(out[1], Pair(1, 1));
    EXPECT_EQ(out[2], Pair(a.size() - 1, b.size() - 1));
  }
  {
    // 2,000 × 2,000 is still compared; the middle differs at its ends so no prefix eats it.
    std::vector<std::size_t> a(2000, 7), b(2000, 7);
    a.front() = 1;
    a.back() = 2;
    b.front() = 3;
    b.back() = 4;
    a[500] = 5;
    a[501] = 5;
    b[900] = 5;
    b[901] = 5;
    std::vector<Pair> out;
    solve(std::span<const std::size_t>(a), std::span<const std::size_t>(b), 0, 0, out);
    expect_valid(a, b, out);
    EXPECT_EQ(out.size(), 1996u);  // every 7, rather than the two 5s
  }
}

TEST(Lcs, LongestIncreasingKeepsLaterTails) {
  const std::vector<Pair> in{{0, 3}, {1, 1}, {2, 2}, {3, 0}, {4, 4}};
  EXPECT_EQ(longest_increasing(in), (std::vector<Pair>{{1, 1}, {2, 2}, {4, 4}}));
  EXPECT_EQ(longest_increasing(std::vector<Pair>{{1, 2}, {2, 1}}), (std::vector<Pair>{{2, 1}}));
  EXPECT_TRUE(longest_increasing(std::vector<Pair>{}).empty());
}

TEST(Lcs, TextInstances) {
  std::vector<std::string> a{"the", "cat", "sat"}, b{"the", "dog", "sat"};
  std::vector<Pair> out;
  solve(std::span<const std::string>(a), std::span<const std::string>(b), 0, 0, out);
  EXPECT_EQ(out, (std::vector<Pair>{{0, 0}, {2, 2}}));
  std::vector<std::string_view> x{"a", "b"}, y{"b"};
  out.clear();
  solve(std::span<const std::string_view>(x), std::span<const std::string_view>(y), 0, 0, out);
  EXPECT_EQ(out, (std::vector<Pair>{{1, 0}}));
}

// Stretches nested `levels` deep: at each level one element is unique only inside the
// stretch, because its second copy stands just outside it.
void nested(std::size_t levels, std::vector<std::size_t>& a, std::vector<std::size_t>& b) {
  const std::size_t z = 1, w = 2, x = 3, y = 4, c0 = 10;
  std::vector<std::size_t> sa{z, c0 + levels - 1, x}, sb{w, c0 + levels - 1, y};
  for (std::size_t k = levels - 1; k-- > 0;) {
    std::vector<std::size_t> na{z}, nb{w};
    na.insert(na.end(), sa.begin(), sa.end());
    nb.insert(nb.end(), sb.begin(), sb.end());
    for (auto v : {c0 + k, c0 + k + 1, x}) na.push_back(v);
    for (auto v : {c0 + k, c0 + k + 1, y}) nb.push_back(v);
    sa = std::move(na);
    sb = std::move(nb);
  }
  a = std::move(sa);
  b = std::move(sb);
}

struct DeepRun {
  std::vector<std::size_t> a, b;
  std::vector<Pair> out;
};

void* deep_solve(void* arg) {
  auto* r = static_cast<DeepRun*>(arg);
  solve(std::span<const std::size_t>(r->a), std::span<const std::size_t>(r->b), 0, 0, r->out);
  return nullptr;
}

TEST(Lcs, DeepNestingRunsOnASmallStack) {
  DeepRun r;
  const std::size_t levels = 800;
  nested(levels, r.a, r.b);
  // A stack far too small for one frame per nesting level.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, deep_solve, &r), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  expect_valid(r.a, r.b, r.out);
  // Every numbered element is matched: each level's own one and its copy after it.
  std::size_t numbered = 0;
  for (auto v : r.a) numbered += v >= 10;
  EXPECT_EQ(r.out.size(), numbered);
}

}  // namespace
}  // namespace ov_redline::lcs
