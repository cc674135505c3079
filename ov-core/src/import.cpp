/*
 * Turns a Word file into a new document store on disk. The source bytes are read whole, converted
 * to a document, and used to create the store; then the source, a named version, the tracked
 * revisions, the comments and a final save go in as steps that stop at the first error. A failed
 * step leads to the removal of the file just created, guarded by a check that the path still names
 * that same file. Helpers choose a free file name and map a PDF import's report to the Word report
 * type.
 */
#include "ov_core/import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "ov_core/revisions.hpp"
#include "ov_core/word.hpp"
#include "ov_core/writeback.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_model/id.hpp"
#include "ov_model/utf8.hpp"

namespace ov_core::import {

namespace fs = std::filesystem;
namespace dimp = ov_docx::import;

std::string ImportFileError::text() const {
  struct V {
    std::string operator()(const Read& e) const {
      return ov_model::utf8::lossy(e.path.native()) + ": " + e.error.message();
    }
    std::string operator()(const Word& e) const { return e.error.text(); }
    std::string operator()(const Pdf& e) const { return e.error.text(); }
    std::string operator()(const Store& e) const { return e.error.text(); }
  };
  return std::visit(V{}, value_);
}

std::ostream& operator<<(std::ostream& out, const ImportFileError& e) { return out << e.text(); }

// Reads until read() returns 0; the size from fstat merely reserves memory, so a failed fstat or a
// file that changes size does not affect the result.
std::expected<std::vector<std::uint8_t>, std::error_code> read_source_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  std::vector<std::uint8_t> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any data arrived, so the read is simply repeated.
      if (errno == EINTR) continue;
      // Captured before close(), which may overwrite errno.
      const std::error_code e(errno, std::system_category());
      ::close(fd);
      return std::unexpected(e);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

namespace {

std::string file_name_of(const fs::path& path) { return ov_model::utf8::lossy(path.filename().native()); }

// The file an import created, so that a failed import removes that file and nothing else.
class Made {
 public:
  // Records device, inode and store id right after creation. If stat fails, known_ stays false and
  // remove() unlinks nothing, though it still closes the store.
  Made(const fs::path& path, const ov_store::Store& store) : path_(path), id_(store.id()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
      dev_ = st.st_dev;
      ino_ = st.st_ino;
      known_ = true;
    }
  }

  // Removes the file, its SQLite companions and (with the store) its lock file, while the store
  // still holds the lock, when the path still names the file made.
  void remove(std::optional<ov_store::Store>& store) const {
    if (known_ && still_ours()) {
      ::unlink(path_.c_str());
      // SQLite names its companions by appending to the full file name, so "a.ovdoc" has
      // "a.ovdoc-wal". A companion that does not exist makes unlink fail harmlessly.
      for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((path_.native() + suffix).c_str());
    }
    store.reset();  // closes the database, then removes the lock file it holds and releases it
  }

 private:
  // Device and inode catch a file moved or replaced at the path. Since an inode number can be
  // reused after a deletion, the store is also opened read-only and its id compared; a file that
  // cannot be opened as a store counts as not ours.
  bool still_ours() const {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || st.st_dev != dev_ || st.st_ino != ino_) return false;
    auto again = ov_store::Store::open_read_only(path_);
    return again && again->id() == id_;
  }

  fs::path path_;
  std::string id_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool known_ = false;
};

}  // namespace

// Tries names beside the source until stat finds nothing there: "Lease.docx" gives "Lease.ovdoc",
// then "Lease 2.ovdoc", then "Lease 3.ovdoc". A path without a file name uses the stem "Imported",
// and one without a folder gives a bare relative name.
fs::path free_document_path(const fs::path& source) {
  const fs::path folder = source.parent_path();
  std::string stem = source.has_filename() ? ov_model::utf8::lossy(source.stem().native()) : "Imported";
  for (std::uint64_t n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ".ovdoc" : stem + " " + std::to_string(n) + ".ovdoc";
    const fs::path candidate = folder.empty() ? fs::path(name) : folder / name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) return candidate;
  }
}

std::string import_version_name(const fs::path& source) { return "Imported from " + file_name_of(source); }

dimp::Report convert_pdf_report(const ov_pdf::ImportReport& report) {
  dimp::Report out;
  for (const auto& n : report.notes) {
    dimp::Note note;
    note.key = std::string(n.id);
    // An effect that is neither left nor changed is reported as kept.
    note.effect = n.effect == ov_pdf::Effect::left      ? dimp::Effect::left
                  : n.effect == ov_pdf::Effect::changed ? dimp::Effect::changed
                                                        : dimp::Effect::kept;
    note.count = n.count;
    note.what = n.title;
    note.why = n.text;
    note.examples = n.examples;
    out.notes.push_back(std::move(note));
  }
  out.clauses = report.clauses;
  out.paragraphs = report.paragraphs;
  out.lists = report.lists;
  out.tables = report.tables;
  out.footnotes = report.footnotes;
  out.signatories = report.signatories;
  return out;
}

std::expected<Imported, ImportFileError> import_docx(const fs::path& source, const std::optional<fs::path>& destination,
                                                     const ov_model::EnvHandle& env, const Faults& faults) {
  auto bytes = read_source_file(source);
  if (!bytes) return std::unexpected(ImportFileError::Read{source, bytes.error()});
  // The same generator serves the conversion and, later, the comments, so both draw their ids from
  // one source.
  ov_model::IdGen gen(env);
  auto imported = dimp::import(*bytes, gen);
  if (!imported) return std::unexpected(ImportFileError::Word{std::move(imported.error())});
  // When set, the store starts from the text before the tracked changes and these are replayed on
  // it; when empty, the converted document is stored as it is.
  const std::optional<revisions::Revisions> replay = revisions::revisions_or_accepted(*bytes, env, *imported);

  const fs::path path = destination ? *destination : free_document_path(source);
  auto created = ov_store::Store::create_with(path, replay ? replay->base : imported->document,
                                              ov_store::Access::OwnLock{}, env);
  if (!created) return std::unexpected(ImportFileError::Store{std::move(created.error())});
  // Held in an optional so that made.remove() can close the store at the right moment, after
  // unlinking.
  std::optional<ov_store::Store> store(std::move(*created));
  const Made made(path, *store);

  // Yields an error when the caller asked for a failure at stage s, which takes the same clean-up
  // path as a real one.
  auto injected = [&](Stage s) -> ov_store::Result<void> {
    if (faults.fail == s) return std::unexpected(ov_store::StoreError::Text{"an injected failure"});
    return {};
  };
  auto steps = [&]() -> ov_store::Result<void> {
    if (auto r = injected(Stage::source); !r) return r;
    if (auto r = writeback::keep_source_in(*store, file_name_of(source), *bytes, imported->ids); !r) return r;
    // One time for both the replayed revisions and the comments.
    const std::int64_t now = env->now_ms();
    const std::string version = import_version_name(source);
    // With revisions to replay, the version is created first, so it marks the base text and the
    // revisions come after it as changes. Without them, it is created after the comments.
    if (replay) {
      if (auto r = injected(Stage::version); !r) return r;
      if (auto v = store->create_version(version); !v) return std::unexpected(v.error());
      if (auto r = injected(Stage::history); !r) return r;
      auto written = revisions::word_revisions(store->doc(), *replay, env, now);
      if (!written) return std::unexpected(ov_store::StoreError::history(written.error()));
      // The revisions arrive as an update to the store's document; their authors' names are then
      // registered under the peers that made them.
      if (auto a = store->apply(written->update); !a) return a;
      for (const auto& author : written->authors)
        if (auto r = store->register_peer(author.peer, author.name); !r) return r;
    }
    if (!imported->comments.empty()) {
      if (auto r = injected(Stage::comments); !r) return r;
      auto added = store->change_comments([&](ov_crdt::Doc& doc) {
        return word::add_comments(doc, imported->comments, imported->threaded, {}, gen, now);
      });
      if (!added) return std::unexpected(added.error());
    }
    if (!replay) {
      if (auto r = injected(Stage::version); !r) return r;
      if (auto v = store->create_version(version); !v) return std::unexpected(v.error());
    }
    if (auto r = injected(Stage::save); !r) return r;
    if (auto s = store->save(); !s) return std::unexpected(s.error());
    return {};
  };
  // Nothing of a half-finished import is handed out: the hook sees the path while the file still
  // exists, then the file is removed and the first error returned.
  if (auto done = steps(); !done) {
    if (faults.before_removal) faults.before_removal(path);
    made.remove(store);
    return std::unexpected(ImportFileError::Store{std::move(done.error())});
  }
  return Imported{std::move(*store), path, std::move(imported->report)};
}

}  // namespace ov_core::import
