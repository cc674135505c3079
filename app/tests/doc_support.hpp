#pragma once
// Documents for the command layer's tests: a generated contract in a file, opened into the
// layer, and the page's replica that edits it and sends its updates.

#include <ov_crdt/crdt.hpp>

#include "ov_app/open.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_store/store.hpp"
#include "support.hpp"

namespace ov_app::test {

// A generated contract of about `pages` pages written to a new document file.
inline fs::path contract_file(const fs::path& path, std::size_t pages = 2, std::uint64_t seed = 11) {
  auto s = ov_store::Store::create(path, ov_fixtures::generated(seed, pages));
  if (!s) {
    ADD_FAILURE() << s.error().text();
    std::abort();
  }
  return path;
}

// Opens the file into the layer's open-document state as the open commands do.
inline void open_into(App& app, const fs::path& path, bool read_only = false) {
  auto store = read_only ? ov_store::Store::open_read_only(path) : ov_store::Store::open(path);
  if (!store) {
    ADD_FAILURE() << store.error().text();
    std::abort();
  }
  auto held = app.open().lock();
  if (!held) std::abort();
  app.open().replace(*held, session_for(app, std::move(*store)));
}

// The first text container of the document, depth first along "children".
inline std::optional<ov_crdt::Text> first_text_in(const ov_crdt::Entry& v) {
  if (auto* t = std::get_if<ov_crdt::Text>(&v)) return *t;
  if (auto* m = std::get_if<ov_crdt::Map>(&v)) return first_text_in(m->get("children"));
  if (auto* l = std::get_if<ov_crdt::List>(&v))
    for (std::size_t i = 0; i < l->size(); ++i)
      if (auto t = first_text_in(l->get(i))) return t;
  return std::nullopt;
}

inline ov_crdt::Text first_text(ov_crdt::Doc& doc) {
  auto t = first_text_in(doc.root_map("doc").get("children"));
  if (!t) std::abort();
  return *t;
}

// The page's replica: starts from the core's snapshot and sends each commit as one update.
class PageReplica {
 public:
  explicit PageReplica(std::span<const std::uint8_t> snapshot, ov_crdt::PeerId peer = 0x5A6E) : doc_(peer) {
    ov_model::crdt_io::configure(doc_);
    if (!doc_.import(snapshot)) std::abort();
    sent_ = doc_.oplog_vv();
  }
  static PageReplica of(App& app, ov_crdt::PeerId peer = 0x5A6E) {
    auto snap = app.open().with([](Session& s) { return s.snapshot(); });
    if (!snap) std::abort();
    return PageReplica(*snap, peer);
  }
  ov_crdt::Doc& doc() { return doc_; }
  // Types the text at the start of the first text and answers the update to send.
  ov_crdt::Bytes type(const std::string& text) {
    if (!first_text(doc_).insert(0, text)) std::abort();
    if (!doc_.commit()) std::abort();
    auto update = doc_.export_updates(sent_);
    if (!update) std::abort();
    sent_ = doc_.oplog_vv();
    return std::move(*update);
  }
  std::string text() { return first_text(doc_).to_string(); }

 private:
  ov_crdt::Doc doc_;
  ov_crdt::VersionVector sent_;
};

// A generated contract Lease.ovdoc opened into a command layer, and calls that expect JSON or
// an error text.
class OpenedLease : public ::testing::Test {
 protected:
  void SetUp() override {
    file = contract_file(sandbox.dir / "Lease.ovdoc");
    open_into(layer.app, file);
  }
  ov_webview::Json ok(const std::string& command, const std::string& args = "{}") {
    auto a = layer.call(command, args);
    EXPECT_TRUE(std::holds_alternative<ov_webview::Json>(a)) << command << " " << args << ": " << error_of(a);
    return json_of(a);
  }
  std::string refused(const std::string& command, const std::string& args = "{}") {
    return error_of(layer.call(command, args));
  }

  Sandbox sandbox;
  Layer layer;
  fs::path file;
};

inline bool long_tests() {
  const char* v = std::getenv("OV_LONG_TESTS");
  return v && std::string_view(v) == "1";
}

}  // namespace ov_app::test
