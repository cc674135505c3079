#include "ov_core/exports.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ov_layout/fonts.hpp"
#include "ov_model/utf8.hpp"
#include "ov_store/files.hpp"

namespace ov_core::exports {

namespace {

namespace fs = std::filesystem;

std::string shown(const fs::path& p) { return ov_model::utf8::lossy(p.native()); }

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
    out = ec ? p : base / p.filename();
  }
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

std::expected<void, std::error_code> write_temporary(const fs::path& temp, std::span<const std::uint8_t> bytes) {
  auto fd = ov_store::files::create_exclusive(temp);
  if (!fd) return std::unexpected(fd.error());
  std::error_code failed;
  for (std::size_t done = 0; done < bytes.size() && !failed;) {
    const ssize_t n = ::write(*fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = last_error();
    else done += static_cast<std::size_t>(n);
  }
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
          [](const Store& e) { return e.error.text(); },
          [](const Write& e) { return "could not write " + shown(e.target) + ": " + e.code.message(); },
      },
      value_);
}

std::ostream& operator<<(std::ostream& out, const ExportError& e) { return out << e.text(); }

Result<ov_store::Version> find_version(ov_store::Store& store, std::string_view key) {
  auto versions = store.versions();
  if (!versions) return std::unexpected(Error(std::move(versions.error())));
  for (auto& v : *versions) {
    if (v.id == key || v.name == key) return std::move(v);
  }
  return std::unexpected(Error(ov_store::StoreError::NoSuchVersion{std::string(key)}));
}

bool is_document_file(const fs::path& document, const fs::path& candidate) {
  struct stat a {}, b {};
  if (::stat(document.c_str(), &a) == 0 && ::stat(candidate.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    return true;
  }
  const std::string doc = normalised(document);
  const std::string cand = normalised(candidate);
  if (cand == doc) return true;
  for (std::string_view companion : {"-wal", "-shm", "-journal"}) {
    if (cand.size() == doc.size() + companion.size() && cand.starts_with(doc) && cand.ends_with(companion)) {
      return true;
    }
  }
  return false;
}

std::expected<void, ExportError> check_destination(const ov_store::Store& store, const fs::path& target,
                                                   bool may_replace) {
  if (is_document_file(store.path(), target)) return std::unexpected(ExportError::TargetIsDocument{target});
  if (present(target) && !may_replace) return std::unexpected(ExportError::TargetExists{target});
  return {};
}

fs::path partial_path(const fs::path& target) { return sibling(target, ".partial"); }
fs::path previous_path(const fs::path& target) { return sibling(target, ".previous"); }

std::expected<void, ExportError> detail::deliver(const fs::path& target, std::span<const std::uint8_t> bytes,
                                                 const Step* record) {
  const fs::path temp = partial_path(target);
  const fs::path previous = previous_path(target);
  auto write_error = [&](std::error_code ec) { return std::unexpected(ExportError::Write{target, ec}); };

  // A stale temporary file (or a link planted under its name) is removed first and the file is
  // created anew, so the bytes can only go into a file of our own.
  if (auto w = write_temporary(temp, bytes); !w) return write_error(w.error());

  const bool existed = present(target);
  if (existed && ::rename(target.c_str(), previous.c_str()) != 0) {
    const auto ec = last_error();
    ::unlink(temp.c_str());
    return write_error(ec);
  }
  // Puts the state from before the delivery back; errors here are ignored.
  auto undo = [&] {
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
    if (auto r = (*record)(); !r) {
      undo();
      return std::unexpected(ExportError::Store{std::move(r.error())});
    }
  }
  if (existed) ::unlink(previous.c_str());
  return {};
}

std::expected<void, ExportError> deliver(const fs::path& target, std::span<const std::uint8_t> bytes) {
  return detail::deliver(target, bytes, nullptr);
}

}  // namespace ov_core::exports
