// The fuzz entry points under a seeded mutation loop: hand-written and shared PDFs with bytes
// flipped, cut and numbers replaced, and random device events. A short run here; many more
// rounds with OV_LONG_TESTS=1.

#include <gtest/gtest.h>

#include <random>

#include "fuzz/fuzz_targets.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

std::size_t rounds(std::size_t quick, std::size_t long_run) {
  const char* l = std::getenv("OV_LONG_TESTS");
  return l && std::string(l) == "1" ? long_run : quick;
}

std::vector<std::string> seeds() {
  std::vector<std::string> out;
  out.push_back(text_pdf({"BT /F1 11 Tf 72 700 Td (1. Definitions) Tj 0 -14 Td (The Buyer shall pay.) Tj ET\n"
                          "0 0 300 1 re f",
                          "BT /F1 11 Tf 72 800 Td (Page 2 of 2) Tj ET"}));
  out.push_back(text_pdf({"q 2 0 0 2 0 0 cm BT /F1 9 Tf 3 Tr 10 10 Td [(A) -300 (B)] TJ ET Q"}, "0 0 200 100"));
  for (const char* name : {"cuad-federated-services-agreement-amendment.pdf", "cuad-canopetroleum-sponsorship-agreement.pdf"}) {
    auto b = read_bytes(shared_copy(name));
    out.emplace_back(b.begin(), b.end());
  }
  return out;
}

std::string mutate(std::string s, std::mt19937_64& rng) {
  if (s.empty()) return s;
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  switch (pick(4)) {
    case 0:  // flip bytes
      for (int i = 0, n = 1 + static_cast<int>(pick(16)); i < n; ++i) s[pick(s.size())] = static_cast<char>(rng());
      break;
    case 1:  // cut
      s.resize(pick(s.size()));
      break;
    case 2: {  // a number replaced by a huge, negative or broken one
      static const char* const numbers[] = {"1e39", "-99999999999999999999999", "0", "nan", "340282366920938463463374607431768211456", "-0.0000001", "2147483648"};
      std::size_t at = pick(s.size());
      while (at < s.size() && !(s[at] >= '0' && s[at] <= '9')) ++at;
      std::size_t end = at;
      while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.')) ++end;
      if (at < s.size()) s.replace(at, end - at, numbers[pick(7)]);
      break;
    }
    default: {  // a slice repeated
      std::size_t a = pick(s.size()), n = std::min<std::size_t>(pick(64), s.size() - a);
      s.insert(pick(s.size()), s.substr(a, n));
    }
  }
  return s;
}

TEST(Fuzz, MutatedFilesEndInOneOfTheThreeErrorsOrADocument) {
  std::mt19937_64 rng(37);
  std::vector<std::string> corpus = seeds();
  for (const std::string& s : corpus) fuzz::import_one(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  for (std::size_t i = 0, n = rounds(60, 3000); i < n; ++i) {
    std::string s = mutate(corpus[i % corpus.size()], rng);
    fuzz::import_one(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
}

// A page index byte before each mutated file, for the page preview and the recogniser's drawing.
TEST(Fuzz, MutatedFilesAsPagePicturesAndBitmaps) {
  std::mt19937_64 rng(38);
  std::vector<std::string> corpus = seeds();
  corpus.resize(2);  // the hand-written files: drawing a shared file's page is slow under the sanitizers
  for (std::size_t i = 0, n = rounds(40, 2000); i < n; ++i) {
    std::string s = static_cast<char>(rng() % 4) + mutate(corpus[i % corpus.size()], rng);
    const auto* data = reinterpret_cast<const std::uint8_t*>(s.data());
    fuzz::svg_one(data, s.size());
    fuzz::bitmap_one(data, s.size());
  }
}

TEST(Fuzz, ArbitraryDeviceEvents) {
  std::mt19937_64 rng(73);
  for (std::size_t i = 0, n = rounds(300, 20000); i < n; ++i) {
    std::vector<std::uint8_t> bytes(rng() % 4096);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // now and then plain small numbers, so that lines, items and clauses form
    if (i % 2)
      for (std::size_t k = 0; k + 8 <= bytes.size(); k += 8 + rng() % 5) {
        double d = static_cast<double>(rng() % 800);
        std::memcpy(&bytes[k], &d, 8);
      }
    fuzz::events_one(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace ov_pdf::test
