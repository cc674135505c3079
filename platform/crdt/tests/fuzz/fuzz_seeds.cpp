// Writes the seed corpora of the fuzz targets: valid blobs of every kind from a few small documents,
// each compressed body also stored raw. Usage: crdt_fuzz_seeds <folder>; it fills
// <folder>/{update,snapshot,state_only,version,lz}.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_support.hpp"

using namespace ov_crdt;

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& b) {
  // Does nothing when the folder exists, so callers can write into any subfolder without preparing
  // it.
  std::filesystem::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Two peers edit a text, a list and maps, with marks, deletes both ways and concurrent inserts.
std::vector<Doc> documents() {
  std::vector<Doc> out;
  out.push_back(fuzz::base_doc());
  // Gives one short and one long text, with 1 and 40 inserts, each made at the middle of what is
  // already there.
  for (int size : {1, 40}) {
    Doc a(11), b(22);
    a.configure_text_style(fuzz::styles());
    b.configure_text_style(fuzz::styles());
    auto body = *a.root_map("doc").insert_list("body");
    auto t = *body.insert_text(0);
    (void)body.insert_value(1, Value::list({Value(1.5), Value("s"), Value::binary({0, 255})}));
    (void)(*body.insert_map(2)).insert_list("l");
    for (int i = 0; i < size; ++i) (void)t.insert(t.size() / 2, "the quick brown fox \xC3\xA9 ");
    (void)t.mark(0, 3, "strong", Value(true));
    (void)t.mark(1, 5, "link", Value::map({{"href", Value("x")}}));
    (void)a.root_map("meta").set("n", Value(std::int64_t{-5}));
    (void)a.commit(CommitOptions{1700000000, ""});
    (void)b.import(*a.export_updates({}));
    // Works only after b has imported a's updates, which bring the text at index 0 of "body";
    // std::get throws if another kind is found. From here a and b edit without seeing each other's
    // changes until a imports b's at the end, so the document kept holds merged concurrent
    // history.
    auto tb = std::get<Text>(std::get<List>(b.root_map("doc").get("body")).get(0));
    (void)tb.remove(1, 3);
    (void)tb.insert(1, "Z");
    (void)tb.unmark(0, 2, "strong");
    (void)b.root_map("meta").remove("n");
    (void)(*b.root_map("styles").mergeable_map("H1")).set("size", Value(14.0));
    (void)t.insert(2, "concurrent");
    (void)t.remove(t.size() - 3, 2);
    (void)a.commit(CommitOptions{1700000001, ""});
    (void)b.commit(CommitOptions{1700000002, ""});
    (void)a.import(*b.export_updates(a.oplog_vv()));
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: crdt_fuzz_seeds <folder>\n");
    return 2;
  }
  std::filesystem::path root = argv[1];
  int n = 0;
  for (auto& d : documents()) {
    // Numbers the files by document, so the first one gives 0.bin, 0_raw.bin, 0_vv.bin and so on.
    std::string id = std::to_string(n++);
    std::vector<std::pair<std::string, Bytes>> blobs = {
        {"update", *d.export_updates({})}, {"snapshot", *d.export_snapshot()}, {"state_only", *d.export_state_only()}};
    for (auto& [kind, blob] : blobs) {
      write(root / kind, id + ".bin", blob);
      auto opened = base::open(blob);
      // Bit 0 of byte 6 marks a compressed body. The byte is read only once open() has accepted
      // the blob, and blobs stored raw already need no second copy.
      if (opened && (blob[6] & 1)) {
        write(root / kind, id + "_raw.bin", base::seal(opened->kind, opened->body, false));
        // Written without a seal, because the LZ check passes its input straight to the
        // decompressor.
        write(root / "lz", id + "_" + kind + ".bin", base::lz_compress(opened->body));
      }
    }
    // Both encodings share a folder because the version check tries both decoders on its input.
    write(root / "version", id + "_vv.bin", d.oplog_vv().encode());
    write(root / "version", id + "_frontiers.bin", d.oplog_frontiers().encode());
    // Exporting from the document's own version leaves no newer ops to send, which gives a valid
    // update blob with nothing new in it.
    auto since = d.oplog_vv();
    write(root / "update", id + "_empty.bin", *d.export_updates(since));
  }
  // One byte repeated 5000 times gives a block that expands far beyond its own size, unlike the
  // blocks taken from document bodies.
  write(root / "lz", "repeat.bin", base::lz_compress(Bytes(5000, 'x')));
  return 0;
}
