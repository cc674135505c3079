#pragma once
// The store benchmarks' contract: about 300 pages of text, edited a few characters at a time as
// the editor does, with a long history of saves. The core's benchmarks open the same file.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <ov_crdt/crdt.hpp>

#include "ov_model/pm.hpp"
#include "ov_store/store.hpp"

namespace ov_store::bench {

inline std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ov-store-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

inline std::string id_of(int n) {
  std::string digits = std::to_string(n);
  std::string out = "01JC";
  out.append(22 - digits.size(), '0');
  out += digits;
  return out;
}

// A contract of `paragraphs` paragraphs of about 400 characters each.
inline ov_store::Document large_document(int paragraphs) {
  ov_store::Json content = ov_store::Json::array();
  for (int i = 0; i < paragraphs; ++i) {
    std::string text;
    while (text.size() < 400) {
      text += "The Seller shall deliver the Goods on the Delivery Date ";
      text += std::to_string(i);
      text += ". ";
    }
    content.push_back({{"type", "paragraph"},
                       {"attrs", {{"id", id_of(i + 1)}}},
                       {"content", ov_store::Json::array({{{"type", "text"}, {"text", text}}})}});
  }
  ov_store::Json tree = {{"type", "doc"}, {"content", content}};
  auto pm = ov_model::pm::PmNode::from_json(tree);
  auto doc = ov_store::Document::from_pm(*pm, "en");
  if (!doc) std::abort();
  return std::move(*doc);
}

// Texts are built by appending: a literal in front of a string trips a false -Wrestrict warning
// of g++ 12 in optimised builds.
inline std::string text_of(std::string_view head, int n) {
  std::string out(head);
  out += std::to_string(n);
  return out;
}

// About 300 pages: 2,250 paragraphs of about 400 characters.
inline constexpr int kParagraphs = 2250;

// A small edit as the editor makes it: a few characters typed into one paragraph's text.
inline void small_edit(ov_crdt::Doc& doc, int i) {
  auto top = doc.root_map("doc").get("children");
  auto* blocks = std::get_if<ov_crdt::List>(&top);
  if (blocks == nullptr || blocks->size() == 0) std::abort();
  auto para = blocks->get(static_cast<std::size_t>(i * 37) % blocks->size());
  auto* map = std::get_if<ov_crdt::Map>(&para);
  if (map == nullptr) std::abort();
  auto inner = map->get("children");
  auto* runs = std::get_if<ov_crdt::List>(&inner);
  if (runs == nullptr || runs->size() == 0) std::abort();
  auto first = runs->get(0);
  auto* text = std::get_if<ov_crdt::Text>(&first);
  if (text == nullptr) std::abort();
  if (!text->insert(0, text_of("edit ", i % 10))) std::abort();
  if (!doc.commit()) std::abort();
}

struct Fixture {
  std::filesystem::path dir = temp_folder();
  std::filesystem::path file = dir / "Large.ovdoc";
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// 3,000 saves of small edits, the last 299 after the newest snapshot: the most an open ever
// replays after a save. Answers the number of saves.
inline int build_history(Store& s) {
  int i = 0;
  while (i < 2700 || s.ops_since_snapshot() != 0) small_edit(s.doc(), i++), (void)s.save();
  for (int k = 0; k < 299; ++k) small_edit(s.doc(), i++), (void)s.save();
  return i + 1;
}

}  // namespace ov_store::bench
