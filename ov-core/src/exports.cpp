/*
 * Turns a document's text, current or from a stored version, into a PDF or Word file, writes it to
 * a target and records the export in the store. Both kinds take the same road: check the
 * destination, prepare the bytes in memory, put the file in place, record it, and bring the old
 * file back if recording fails. Preparing first picks the text, then builds, and only then settles
 * which version the file shows, so a failed layout or first Word build adds no version. For PDFs a
 * memo can supply bytes made earlier from the same inputs.
 */
#include "ov_core/exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ov_core/session.hpp"
#include "ov_core/utilities.hpp"
#include "ov_layout/fonts.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/markdown.hpp"
#include "ov_model/review.hpp"
#include "ov_model/utf8.hpp"
#include "ov_redline/compare.hpp"
#include "ov_store/canonical.hpp"
#include "ov_store/files.hpp"

namespace ov_core::exports {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return ov_model::utf8::lossy(p.native()); }

// Joins one lambda per alternative into a single visitor for std::visit. An error kind added
// without its lambda then fails to compile instead of going without a text.
template <class... F> struct Overload : F... { using F::operator()...; };
template <class... F> Overload(F...) -> Overload<F...>;

bool present(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::error_code last_error() { return {errno, std::system_category()}; }

// The canonical absolute form; for a file that does not exist yet, its folder's canonical form
// with the file name; else the path as given.
std::string normalised(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::canonical(p, ec);
  if (ec) {
    fs::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    fs::path base = fs::canonical(folder, ec);
    // A successful call clears ec, so by now it speaks of the folder alone. If /a/link leads to
    // /b, the new file /a/link/x.pdf becomes /b/x.pdf and compares equal to that path.
    out = ec ? p : base / p.filename();
  }
  // Lower case makes names that differ only in case compare equal. The result is for comparing,
  // not for opening files.
  return ov_layout::fonts::lower(shown(out));
}

fs::path sibling(const fs::path& target, std::string_view suffix) {
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string name = ".";
  name += ov_model::utf8::lossy(target.filename().native());
  name += suffix;
  return folder / name;
}

// Answers success only for a file written in full, synced and closed. After a failure past the
// creation, the file is unlinked again, so the caller has nothing to clean up.
std::expected<void, std::error_code> write_temporary(const fs::path& temp, std::span<const std::uint8_t> bytes) {
  auto fd = ov_store::files::create_exclusive(temp);
  if (!fd) return std::unexpected(fd.error());
  std::error_code failed;
  // write may take fewer bytes than offered, so done advances by what was taken and the rest is
  // offered again. A call interrupted by a signal is repeated from the same place.
  for (std::size_t done = 0; done < bytes.size() && !failed;) {
    const ssize_t n = ::write(*fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = last_error();
    else done += static_cast<std::size_t>(n);
  }
  // Synced before the caller renames it, so the target name does not come to stand for bytes still
  // on their way to the disk. The descriptor is closed even after an error, and the first error is
  // the one reported.
  if (!failed && ::fsync(*fd) != 0) failed = last_error();
  if (::close(*fd) != 0 && !failed) failed = last_error();
  if (failed) {
    ::unlink(temp.c_str());
    return std::unexpected(failed);
  }
  return {};
}

}  // namespace

std::string ExportError::text() const {
  return std::visit(
      Overload{
          [](const TargetExists& e) {
            return shown(e.target) + " already exists; choose another name, or allow replacing it";
          },
          [](const TargetIsDocument& e) {
            return shown(e.target) + " is the document itself; choose another name for the export";
          },
          [](const Layout& e) { return e.error.text(); },
          [](const Word& e) { return e.error.text(); },
          [](const Store& e) { return e.error.text(); },
          [](const Write& e) { return "could not write " + shown(e.target) + ": " + e.code.message(); },
      },
      value_);
}

std::ostream& operator<<(std::ostream& out, const ExportError& e) { return out << e.text(); }

Result<ov_store::Version> find_version(ov_store::Store& store, std::string_view key) {
  auto versions = store.versions();
  if (!versions) return std::unexpected(Error(std::move(versions.error())));
  // The key may be an id or an exact name. The first match in the store's order answers, also
  // where several versions share a name.
  for (auto& v : *versions) {
    if (v.id == key || v.name == key) return std::move(v);
  }
  return std::unexpected(Error(ov_store::StoreError::NoSuchVersion{std::string(key)}));
}

bool is_document_file(const fs::path& document, const fs::path& candidate) {
  struct stat a {}, b {};
  // Same device and inode means the same file, whatever path, symbolic link or hard link leads to
  // it. This needs both files to exist; the comparison of names below covers the rest.
  if (::stat(document.c_str(), &a) == 0 && ::stat(candidate.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return true;
  }
  const std::string doc = normalised(document);
  const std::string cand = normalised(candidate);
  if (cand == doc) return true;
  // These are the suffixes SQLite gives the files beside a database, and an export over one would
  // damage the open document. The size test makes the match exact: for /x/a.db, /x/a.db-wal is
  // refused while /x/a.db-old-wal is not.
  for (std::string_view companion : {"-wal", "-shm", "-journal"}) {
    if (cand.size() == doc.size() + companion.size() && cand.starts_with(doc) && cand.ends_with(companion)) {
      return true;
    }
  }
  return false;
}

std::expected<void, ExportError> check_destination(const ov_store::Store& store, const fs::path& target,
                                                   bool may_replace) {
  // Tested before and apart from may_replace: leave to overwrite does not extend to the document.
  if (is_document_file(store.path(), target)) return std::unexpected(ExportError::TargetIsDocument{target});
  if (present(target) && !may_replace) return std::unexpected(ExportError::TargetExists{target});
  return {};
}

fs::path partial_path(const fs::path& target) { return sibling(target, ".partial"); }
fs::path previous_path(const fs::path& target) { return sibling(target, ".previous"); }

// Writes the bytes under the partial name, moves an existing target to the previous name, renames
// the new file into place, runs record if there is one, and last drops the previous file. Each
// error return after the old file was moved aside goes through undo first. A null record means a
// plain delivery.
std::expected<void, ExportError> detail::deliver(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                 const Step* record) {
  const fs::path temp = partial_path(target);
  const fs::path previous = previous_path(target);
  auto write_error = [&](std::error_code ec) { return std::unexpected(ExportError::Write{target, ec}); };

  // A stale temporary file (or a link planted under its name) is removed first and the file is
  // created anew, so the bytes can only go into a file of our own.
  if (auto w = write_temporary(temp, bytes); !w) return write_error(w.error());

  const bool existed = present(target);
  // The old file is moved aside rather than replaced by the rename below, because record can still
  // fail once the new file is in place, and undo then needs the old one.
  if (existed && ::rename(target.c_str(), previous.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    return write_error(ec);
  }
  // Puts the state from before the delivery back; errors here are ignored.
  auto undo = [&] {
    // Renaming the previous file back also replaces the new one, if it got that far. Without an
    // old file, the state before was no file at all, so the new one is removed.
    if (existed) {
      ::rename(previous.c_str(), target.c_str());
    } else {
      ::unlink(target.c_str());
    }
  };
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    undo();
    return write_error(ec);
  }
  ov_store::files::sync_folder(target);

  if (record != nullptr) {
    // Runs with the file already in place, so a recorded export has its file; if the store refuses
    // the record, the file is taken back.
    if (auto r = (*record)(); !r) {
      undo();
      return std::unexpected(ExportError::Store{std::move(r.error())});
    }
  }
  // Until the record has succeeded this is the only copy of the old file, so it goes last.
  if (existed) ::unlink(previous.c_str());
  return {};
}

std::expected<void, ExportError> deliver(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return detail::deliver(target, bytes, nullptr);
}

namespace {

using ov_model::Document;
using ov_store::StoreError;
using ov_store::Version;

std::unexpected<ExportError> store_failure(StoreError e) {
  return std::unexpected<ExportError>(ExportError::Store{std::move(e)});
}

// A core error is a store error for the exports (the lookup of a version answers one).
std::unexpected<ExportError> core_failure(Error e) {
  if (const auto* s = e.store()) return store_failure(*s);
  if (const auto* l = e.layout()) return std::unexpected<ExportError>(ExportError::Layout{*l});
  return store_failure(StoreError::Text{e.text()});
}

// The text being exported, and the stored version that already holds it (requested or found).
struct Chosen {
  Document document;
  std::optional<Version> version;
  std::optional<std::string> content;  // the text's "c2:" hash; none when it cannot be made
};

// Whether a recorded content hash is the text's: a form-2 hash against the one made once, an
// older form by its own rule.
bool holds_text(const Chosen& chosen, std::string_view recorded) {
  // Compares strings instead of working through the document again for each version that choose
  // walks. When the hash could not be made, a "c2:" record goes to content_matches as well.
  if (chosen.content && recorded.starts_with("c2:")) return *chosen.content == recorded;
  return ov_store::canonical::content_matches(chosen.document, recorded);
}

std::optional<std::string> content_hash(const Document& document) {
  auto hash = ov_store::canonical::content_sha256(document);
  if (!hash) return std::nullopt;
  return std::move(*hash);
}

// The comment threads of the document at a version, read from a fork of the live document.
Exported<std::vector<ov_model::comments::Thread>> threads_at(ov_store::Store& store, forks::Forks& forks,
                                                              const Version& version) {
  auto frontiers = store.version_frontiers(version.id);
  if (!frontiers) return store_failure(std::move(frontiers.error()));
  auto fork = forks.at(store.doc(), *frontiers);
  if (!fork) return core_failure(std::move(fork.error()));
  return ov_model::comments::read_comments((*fork)->doc());
}

// Saves or takes in other writers' changes, then reads the requested version or the current
// text; for the current text, the newest stored version with the same content (and, for a
// negotiation file, the same comment threads) is taken as its version.
Exported<Chosen> choose(ov_store::Store& store, forks::Forks& forks, const std::optional<std::string>& version,
                        bool same_comments) {
  auto taken = store.catch_up();
  if (!taken) return store_failure(std::move(taken.error()));
  // Changes just taken in mean the current text is no longer the one the caller knew, so the
  // export stops and can be asked for again. A requested version is fixed and is not affected.
  if (!version && *taken > 0) return store_failure(StoreError::Changed{store.path()});
  if (version) {
    auto found = find_version(store, *version);
    if (!found) return core_failure(std::move(found.error()));
    auto document = store.version_document(found->id);
    if (!document) return store_failure(std::move(document.error()));
    // Hashed before the document is moved into the result.
    auto content = content_hash(*document);
    return Chosen{std::move(*document), std::move(*found), std::move(content)};
  }
  auto document = store.document();
  if (!document) return store_failure(std::move(document.error()));
  auto versions = store.versions();
  if (!versions) return store_failure(std::move(versions.error()));
  Chosen chosen{std::move(*document), std::nullopt, std::nullopt};
  chosen.content = content_hash(chosen.document);
  std::optional<std::vector<ov_model::comments::Thread>> current_threads;
  // Say versions A, B and C are stored in that order, and A and C hold the current text. C is
  // tried first; if its threads must match and do not, A is tried. If A fails too, version stays
  // empty and settle_version records a new one.
  for (auto v = versions->rbegin(); v != versions->rend(); ++v) {
    if (!holds_text(chosen, v->content_sha256)) continue;
    if (same_comments) {
      // Threads are read only once a version's text has matched, and the current ones just once
      // for the whole walk, since each older set needs a fork.
      if (!current_threads) current_threads = store.comments();
      auto then = threads_at(store, forks, *v);
      if (!then) return std::unexpected(std::move(then.error()));
      if (*then != *current_threads) continue;
    }
    chosen.version = std::move(*v);
    break;
  }
  return chosen;
}

std::string new_version_name(std::string_view file_name) { return "Exported as " + std::string(file_name); }

// The version the file shows: the chosen one, or a new one recorded now; its recorded hash
// must match the exported text.
Exported<Version> settle_version(ov_store::Store& store, const Chosen& chosen, std::string_view file_name) {
  Version version;
  if (chosen.version) {
    version = *chosen.version;
  } else {
    auto made = store.create_version(new_version_name(file_name));
    if (!made) return store_failure(std::move(made.error()));
    version = std::move(*made);
  }
  // For a requested version this catches a stored text that does not agree with its recorded hash.
  // For a version made just now, it catches a document that changed while the file was being
  // built.
  if (!holds_text(chosen, version.content_sha256))
    return store_failure(StoreError::VersionAltered{version.name, version.id});
  return version;
}

// A stored version's document, looked up by id or exact name.
Exported<std::pair<Version, Document>> version_and_document(ov_store::Store& store, std::string_view key) {
  auto found = find_version(store, key);
  if (!found) return core_failure(std::move(found.error()));
  auto document = store.version_document(found->id);
  if (!document) return store_failure(std::move(document.error()));
  return std::pair{std::move(*found), std::move(*document)};
}

// There is no default case, so a compiler that checks enum switches can point out a status added
// later. Until it is handled, such a status reads as proposed.
ov_layout::ReviewState review_state(ov_model::review::Status s) {
  switch (s) {
    case ov_model::review::Status::accepted: return ov_layout::ReviewState::accepted;
    case ov_model::review::Status::rejected: return ov_layout::ReviewState::rejected;
    case ov_model::review::Status::held: return ov_layout::ReviewState::held;
    case ov_model::review::Status::proposed: break;
  }
  return ov_layout::ReviewState::proposed;
}

// The name is stored with the export record, so changing one would set new records apart from
// those already written.
std::string_view pdf_profile(bool archival, bool blackline) {
  if (archival) return blackline ? "pdf-a-2b-blackline" : "pdf-a-2b";
  return blackline ? "pdf-blackline" : "pdf";
}

// The lookup holds a reference, so the optional must outlive it, and it sees a layout filled in
// later. It answers none without a layout or for a block that has no position. Pages are counted
// from zero inside, so page 0 is given as 1.
ov_docx::PageLookup page_lookup(const std::optional<ov_layout::Pages>& pages) {
  return [&pages](const ov_model::Id& id) -> std::optional<std::uint32_t> {
    if (!pages) return std::nullopt;
    auto at = pages->position(id);
    if (!at) return std::nullopt;
    return static_cast<std::uint32_t>(at->page + 1);
  };
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(blanks);
  // Both ends are inclusive, hence the + 1: for " \tabc " start is 2 and end is 4, which gives
  // three characters.
  return std::string(s.substr(start, end - start + 1));
}

std::string file_name_of(const fs::path& target) { return ov_model::utf8::lossy(target.filename().native()); }

}  // namespace

std::string version_label(std::string_view name, const ov_model::Date& date) {
  return "\u201C" + std::string(name) + "\u201D of " + date.long_en();
}

// A change missing from the result is still proposed. Statuses are looked up under the version
// compared from, so a decision made against another base does not count here.
std::map<std::string, ov_layout::ReviewState> blackline_states(const ov_model::review::Review& review,
                                                               std::string_view from_version,
                                                               const std::vector<ov_redline::Change>& changes) {
  std::map<std::string, ov_layout::ReviewState> out;
  for (const auto& change : changes) {
    const auto status = review.status(from_version, change.id);
    if (status != ov_model::review::Status::proposed) out.emplace(change.id, review_state(status));
  }
  return out;
}

// A name of blanks alone counts as empty, so the negotiation file is always given some author.
std::string export_author(std::string_view name) {
  std::string author = trimmed(name);
  return author.empty() ? "Author" : author;
}

// Picks one kind of lint issue and passes over the others. The lines join the layout's warnings
// and do not stop the export.
std::vector<std::string> empty_notes(const Document& document) {
  std::vector<std::string> out;
  for (const auto& issue : lint(document).issues) {
    if (issue.kind != ov_lint::Kind::EmptyFootnote) continue;
    out.push_back("an empty footnote in " + issue.location + " prints as a bare number");
  }
  return out;
}

Exported<PreparedPdf> prepare_pdf(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                  const PdfRequest& request, std::string_view file_name, PdfMemo* memo) {
  auto chosen = choose(store, forks, request.version, false);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const auto& env = *store.env();

  std::optional<std::pair<Version, Document>> from;
  if (request.blackline) {
    auto found = version_and_document(store, *request.blackline);
    if (!found) return std::unexpected(std::move(found.error()));
    from = std::move(*found);
  }
  // Decisions matter to a blackline alone; a plain PDF works with an empty review.
  const auto review = from ? ov_model::review::read_review(store.doc()) : ov_model::review::Review{};

  ov_layout::PdfSettings settings;
  settings.identifier = store.id();
  settings.archival = request.archival;
  // The date is also part of the memo key, so a kept archival file serves only requests made on
  // the same day.
  if (request.archival) settings.created = env.today();

  // What shapes the file besides the version it shows.
  auto key_for = [&](const std::string& version_id) {
    // Reads content without a check, so this may be called only when the hash exists; memoised
    // stands guard for both uses.
    PdfMemo::Key key{version_id, *chosen->content, store.id(), request.toc, request.archival, settings.created,
                     std::nullopt, {}};
    if (from) {
      key.blackline = from->first.id;
      // The keys are sorted, so the decisions on one base version lie together: the walk starts at
      // the first key with the prefix and stops at the first without it. The slash matters: "v1/"
      // takes "v1/c7" but not "v10/c7".
      const std::string prefix = from->first.id + "/";
      for (auto it = review.statuses.lower_bound(prefix); it != review.statuses.end() && it->first.starts_with(prefix);
           ++it) {
        // Left out as in blackline_states, so a decision set back to proposed gives the same key
        // as one not yet made.
        if (it->second != ov_model::review::Status::proposed) key.decisions.insert(*it);
      }
    }
    return key;
  };
  // A text already in a stored version may have been made into this very file before.
  const bool memoised = memo != nullptr && chosen->content.has_value();
  // The key needs a version id, so a text in no stored version is not looked up. The pointer leads
  // into the memo, so nothing may be added there until the kept bytes are copied out below.
  const PdfMemo::Made* kept = memoised && chosen->version ? memo->find(key_for(chosen->version->id)) : nullptr;

  PdfMemo::Made made;
  if (!kept) {
    ov_layout::Options options{request.toc, std::nullopt};
    if (from) {
      const auto& [from_version, from_document] = *from;
      ov_layout::BlacklineOptions blackline;
      blackline.changes = ov_redline::compare(from_document, chosen->document, ov_redline::CompareOptions{}).changes;
      blackline.states = blackline_states(review, from_version.id, blackline.changes);
      // The label is printed in the file and so is needed before a new version exists. It uses the
      // name settle_version will give that version, with today's date.
      blackline.to = chosen->version ? version_label(chosen->version->name, env.date_of(chosen->version->created_ms))
                                     : version_label(new_version_name(file_name), env.today());
      blackline.from = version_label(from_version.name, env.date_of(from_version.created_ms));
      options.blackline = std::move(blackline);
    }
    auto pages = engine.layout(chosen->document, options);
    if (!pages) return std::unexpected(ExportError::Layout{std::move(pages.error())});
    auto bytes = pages->pdf(settings);
    if (!bytes) return std::unexpected(ExportError::Layout{std::move(bytes.error())});
    made.bytes = std::move(*bytes);
    made.warnings = std::move(pages->warnings);
    for (auto& w : empty_notes(chosen->document)) made.warnings.push_back(std::move(w));
    made.pages = pages->page_count();
  }

  // Runs for a kept file too, so bytes from the memo also pass the check against the version's
  // recorded hash.
  auto version = settle_version(store, *chosen, file_name);
  if (!version) return std::unexpected(std::move(version.error()));

  PreparedPdf out;
  if (kept) {
    out.bytes = kept->bytes;
    out.warnings = kept->warnings;
    out.pages = kept->pages;
  } else {
    // A blackline made for a new version names it by today's date, which its creation date
    // need not be when the file is asked for again.
    if (memoised && (chosen->version || !from)) memo->keep(key_for(version->id), made);
    // Moved out only after the memo has been given its copy.
    out.bytes = std::move(made.bytes);
    out.warnings = std::move(made.warnings);
    out.pages = made.pages;
  }
  out.version = std::move(*version);
  out.recipient = request.recipient;
  out.profile = pdf_profile(request.archival, request.blackline.has_value());
  return out;
}

// Builds a clean file or, with a version to compare against, a negotiation file with changes and
// comment threads. The latter also makes choose match the threads, since a version with the same
// text but other comments would not describe the file.
Exported<PreparedDocx> detail::prepare_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                            const DocxRequest& request, std::string_view file_name, PageRoad road) {
  const bool negotiating = request.against.has_value();
  auto chosen = choose(store, forks, request.version, negotiating);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  const auto& env = *store.env();

  std::vector<ov_model::comments::Thread> threads;
  // The current text goes with the live threads. For a requested version they are read as they
  // stood then, and only for a negotiation file, because a clean one takes none.
  if (!request.version) {
    threads = store.comments();
  } else if (negotiating) {
    auto then = threads_at(store, forks, *chosen->version);
    if (!then) return std::unexpected(std::move(then.error()));
    // A thread made an internal note since, or removed since, is not sent.
    const auto now = store.comments();
    for (auto& t : *then) {
      // Matched by id against the live threads. A thread that was a note at that version and
      // became a comment later stays a note, because only its old kind is kept or lowered here.
      const bool still_comment = std::any_of(now.begin(), now.end(), [&](const ov_model::comments::Thread& n) {
        return n.id == t.id && n.kind == ov_model::comments::ThreadKind::comment;
      });
      if (!still_comment) t.kind = ov_model::comments::ThreadKind::note;
    }
    threads = std::move(*then);
  }

  std::optional<std::pair<Version, Document>> against;
  std::vector<ov_redline::Change> changes;
  if (negotiating) {
    auto found = version_and_document(store, *request.against);
    if (!found) return std::unexpected(std::move(found.error()));
    against = std::move(*found);
    changes = ov_redline::compare(against->second, chosen->document, ov_redline::CompareOptions{}).changes;
  }

  // Pages are looked up only for references that show a page number.
  std::optional<ov_layout::Pages> pages;
  if (road == PageRoad::always || ov_model::markdown::has_page_refs(chosen->document)) {
    auto laid = engine.layout(chosen->document, ov_layout::Options{});
    if (!laid) return std::unexpected(ExportError::Layout{std::move(laid.error())});
    pages.emplace(std::move(*laid));
  }
  const ov_docx::PageLookup lookup = page_lookup(pages);

  const std::string author = export_author(request.author);
  // Serves both builds, so changes, threads and author are passed on without being moved from. It
  // may be called only when negotiating: base points into against, which must outlive the build.
  auto negotiation_options = [&](std::string version_id, ov_model::Date date) {
    ov_docx::NegotiationOptions o;
    o.base = &against->second;
    o.changes = changes;
    o.author = author;
    o.document_id = store.id();
    o.version_id = std::move(version_id);
    o.threads = threads;
    o.date = date;
    return o;
  };

  // A first build, so that a Word error records no version.
  ov_docx::Bytes first;
  if (negotiating) {
    auto built = ov_docx::negotiation(chosen->document, lookup, negotiation_options("", env.date_of(env.now_ms())));
    if (!built) return std::unexpected(ExportError::Word{std::move(built.error())});
  } else {
    auto built = ov_docx::clean(chosen->document, lookup);
    if (!built) return std::unexpected(ExportError::Word{std::move(built.error())});
    first = std::move(*built);
  }

  auto version = settle_version(store, *chosen, file_name);
  if (!version) return std::unexpected(std::move(version.error()));

  PreparedDocx out;
  out.recipient = request.recipient;
  if (!negotiating) {
    out.bytes = std::move(first);
    out.profile = "docx-clean";
  } else {
    // This build carries the settled version's id and creation date, which did not exist for the
    // first one. A clean file carries neither, so its first build is the result.
    auto built = ov_docx::negotiation(chosen->document, lookup,
                                      negotiation_options(version->id, env.date_of(version->created_ms)));
    if (!built) return std::unexpected(ExportError::Word{std::move(built.error())});
    out.bytes = std::move(built->bytes);
    for (auto& [id, reason] : built->report.skipped) out.not_sent.emplace_back(std::string(id.str()), std::move(reason));
    out.sent = built->report.sent;
    out.profile = "docx-negotiation";
  }
  out.version = std::move(*version);
  return out;
}

Exported<PreparedDocx> prepare_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                    const DocxRequest& request, std::string_view file_name) {
  return detail::prepare_docx(store, engine, forks, request, file_name, detail::PageRoad::when_needed);
}

namespace {

// Serves both prepared kinds, which share the fields read here. Recording is handed over as a
// callback so that it runs inside the delivery, where its failure can still bring the old file
// back. The callback holds references and must not outlive this call.
template <class Prepared>
Exported<ov_store::ExportRecord> deliver_recorded(ov_store::Store& store, const fs::path& target,
                                                  const Prepared& prepared, std::string_view file_name) {
  return deliver(target, prepared.bytes, [&] {
    return store.record_export(
        ov_store::NewExport{prepared.version.id, prepared.profile, prepared.recipient, file_name}, prepared.bytes);
  });
}

}  // namespace

Exported<PdfExport> export_pdf(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                               const PdfRequest& request, const fs::path& target, PdfMemo* memo) {
  // Checked before preparing, which can take a full layout and may record a new version; a refused
  // target thus leaves the store as it was.
  if (auto ok = check_destination(store, target, request.overwrite); !ok) return std::unexpected(std::move(ok.error()));
  const std::string file_name = file_name_of(target);
  auto prepared = prepare_pdf(store, engine, forks, request, file_name, memo);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // A version recorded while preparing stays in the store even if the delivery fails.
  auto record = deliver_recorded(store, target, *prepared, file_name);
  if (!record) return std::unexpected(std::move(record.error()));
  // The version is moved out only now, because the recording above still reads its id.
  return PdfExport{target, std::move(prepared->version), std::move(*record), std::move(prepared->warnings),
                   prepared->pages};
}

Exported<DocxExport> export_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                 const DocxRequest& request, const fs::path& target) {
  if (auto ok = check_destination(store, target, request.overwrite); !ok) return std::unexpected(std::move(ok.error()));
  const std::string file_name = file_name_of(target);
  auto prepared = prepare_docx(store, engine, forks, request, file_name);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  auto record = deliver_recorded(store, target, *prepared, file_name);
  if (!record) return std::unexpected(std::move(record.error()));
  return DocxExport{target, std::move(prepared->version), std::move(*record), std::move(prepared->not_sent),
                    prepared->sent};
}

}  // namespace ov_core::exports

namespace ov_core::session {

// The memo belongs to the session, so asking again for an unchanged text with the same settings
// can skip the layout.
exports::Exported<exports::PdfExport> Session::export_pdf_to(ov_layout::Engine& engine,
                                                             const exports::PdfRequest& request,
                                                             const std::filesystem::path& target) {
  return exports::export_pdf(store_, engine, *forks_, request, target, &pdf_memo_);
}

// Word files have no memo and are built anew each time.
exports::Exported<exports::DocxExport> Session::export_docx_to(ov_layout::Engine& engine,
                                                               const exports::DocxRequest& request,
                                                               const std::filesystem::path& target) {
  return exports::export_docx(store_, engine, *forks_, request, target);
}

}  // namespace ov_core::session
