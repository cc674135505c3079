#pragma once
// What the Word package tests share: the long mode switch, the shared Word files and small
// builders of packages and XML texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

namespace ov_docx::test {

inline bool long_mode() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v && std::string_view(v) == "1";
}

inline std::filesystem::path shared_data() { return OV_SHARED_DATA; }

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shared Word files (documents and templates), in path order.
inline std::vector<std::filesystem::path> word_files() {
  std::vector<std::filesystem::path> out;
  for (const char* folder : {"docx/contracts", "docx/features", "dotx"}) {
    std::filesystem::path dir = shared_data() / folder;
    if (!std::filesystem::exists(dir)) continue;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      auto ext = e.path().extension();
      if (ext == ".docx" || ext == ".dotx" || ext == ".docm") out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline std::filesystem::path contract(std::string_view name) {
  return shared_data() / "docx/contracts" / std::string(name);
}
inline std::filesystem::path feature(std::string_view name) {
  return shared_data() / "docx/features" / std::string(name);
}

inline package::Package read_package(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  auto p = package::Package::read_limited(bytes, package::LIMITS);
  EXPECT_TRUE(p) << path << ": " << (p ? "" : p.error());
  return p ? std::move(*p) : package::Package{};
}

inline package::Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A package of the given parts.
inline package::Package package_of(std::initializer_list<std::pair<std::string_view, std::string_view>> parts) {
  package::Package p;
  for (const auto& [name, text] : parts) p.set(std::string(name), bytes(text));
  return p;
}

// A parsed tree that must parse.
inline xml::Tree tree_of(std::string_view text) {
  auto t = xml::parse(text);
  if (!t) ADD_FAILURE() << "does not parse: " << t.error() << "\n" << text;
  return t ? std::move(*t) : std::move(*xml::parse("<x/>"));
}

// The WordprocessingML namespace declaration for test texts.
inline constexpr std::string_view kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

}  // namespace ov_docx::test

namespace ov_docx::test {

// One element written with the w: prefix, parsed inside a root that declares it.
struct Snippet {
  explicit Snippet(std::string_view element)
      : tree(tree_of("<root " + std::string(kW) + ">" + std::string(element) + "</root>")) {}
  xml::Node node() const {
    auto els = tree.root().elements();
    return els.empty() ? xml::Node() : *els.begin();
  }
  xml::Tree tree;
};

}  // namespace ov_docx::test
