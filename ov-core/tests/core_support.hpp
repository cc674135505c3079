#pragma once
// Helpers of the core's tests, on top of the store's: documents in files, edits from a second
// replica as the page makes them, and file times.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include <ov_crdt/crdt.hpp>

#include "ov_model/crdt_io.hpp"
#include "ov_model/test_env.hpp"
#include "ov_store/store.hpp"
#include "store_support.hpp"
#include "test_support.hpp"

namespace ov_core::test {

using ov_store::test::FakeEnv;
using ov_store::test::RawDb;
using ov_store::test::read_file;
using ov_store::test::TempDir;
using ov_store::test::write_file;

inline bool long_tests() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}

inline std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A document of one body paragraph holding the text.
inline ov_model::Document one_paragraph(const std::string& text = "Hello") {
  return ov_store::test::sample_document(text);
}

// A new document file with a writer lock and a settable clock.
inline ov_store::Store new_file(const std::filesystem::path& path, const ov_model::Document& doc = one_paragraph(),
                                ov_model::EnvHandle env = FakeEnv::make()) {
  auto s = ov_store::Store::create_with(path, doc, ov_store::Access::OwnLock{}, std::move(env));
  if (!s) {
    ADD_FAILURE() << s.error();
    std::abort();
  }
  return std::move(*s);
}

// The first text of the first paragraph of a CRDT document ("doc" → children[0] → children[0]),
// created when the paragraph has none yet.
inline ov_crdt::Text first_text(ov_crdt::Doc& doc) {
  auto top = doc.root_map("doc").get("children");
  auto para = std::get<ov_crdt::List>(top).get(0);
  auto inner = std::get<ov_crdt::Map>(para).get("children");
  auto runs = std::get<ov_crdt::List>(inner);
  if (runs.size() == 0) {
    auto t = runs.insert_text(0);
    if (!t) std::abort();
    return *t;
  }
  return std::get<ov_crdt::Text>(runs.get(0));
}

// The page's replica: a second CRDT document that starts from the core's snapshot and sends
// each of its commits as one update.
class PageReplica {
 public:
  explicit PageReplica(std::span<const std::uint8_t> snapshot, ov_crdt::PeerId peer = 0x5A6E) : doc_(peer) {
    ov_model::crdt_io::configure(doc_);
    if (!doc_.import(snapshot)) std::abort();
    sent_ = doc_.oplog_vv();
  }
  ov_crdt::Doc& doc() { return doc_; }
  // Inserts text at the start of the first paragraph and answers the update to send.
  ov_crdt::Bytes type(const std::string& text, std::size_t at = 0) {
    if (!first_text(doc_).insert(at, text)) std::abort();
    return commit();
  }
  ov_crdt::Bytes commit() {
    if (!doc_.commit()) std::abort();
    auto update = doc_.export_updates(sent_);
    if (!update) std::abort();
    sent_ = doc_.oplog_vv();
    return std::move(*update);
  }

 private:
  ov_crdt::Doc doc_;
  ov_crdt::VersionVector sent_;
};

// Model values for layout tests, ids from a seeded generator.
struct Build {
  ov_model::IdGen ids = ov_model::IdGen::seeded(11);
  ov_model::Paragraph para(std::vector<ov_model::Inline> inlines, bool new_page = false) {
    ov_model::Paragraph p{ids.next_id(), "body", std::nullopt, std::move(inlines)};
    if (new_page) {
      p.local.emplace();
      p.local->page_break_before = true;
    }
    return p;
  }
  ov_model::Paragraph para(const std::string& text, bool new_page = false) {
    return para(std::vector<ov_model::Inline>{ov_model::Text{text, {}}}, new_page);
  }
  ov_model::Document doc(std::vector<ov_model::Block> blocks) {
    ov_model::Document d;
    d.lang = "en";
    d.blocks = std::move(blocks);
    return d;
  }
};

// A document the layout engine refuses: its markup is larger than the engine reads.
inline const ov_model::Document& too_large_to_lay_out() {
  static const ov_model::Document d = [] {
    Build b;
    return b.doc({b.para(std::string(64 * 1024 * 1024 + 1, 'a'))});
  }();
  return d;
}

// Sets a file's modification time to the millisecond.
inline void set_mtime(const std::filesystem::path& p, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) std::abort();
}

// The names in a folder, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs in a folder and goes back to the one before.
class InFolder {
 public:
  explicit InFolder(const std::filesystem::path& p) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(p);
  }
  ~InFolder() { std::filesystem::current_path(before_); }

 private:
  std::filesystem::path before_;
};

// What an outside program prints on its standard output (empty when it cannot start).
inline std::string run(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

}  // namespace ov_core::test
