/*
 * Decodes the options of the export commands from JSON into plain structs. Each decoder checks
 * that the value is an object, then reads its fields one at a time through `take`, joined by `&&`,
 * so the first wrong field ends the reading and its error is returned. A half-filled struct is
 * never handed out.
 */
#include "ov_app/export_options.hpp"

#include <limits>

namespace ov_app {

namespace {

// A table-of-contents depth: a whole number that fits the layout's 32 bits.
decode::Result<std::uint32_t> depth(const decode::Json& value) {
  auto n = decode::whole(value);
  if (!n) return std::unexpected(std::move(n.error()));
  // Without this test the cast would wrap: 4294967296 would become a depth of 0.
  if (*n > std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(decode::expected("a whole number up to 4294967295", value));
  return static_cast<std::uint32_t>(*n);
}

// Moves a good result into its field and returns true; otherwise moves the error out, leaves the
// field as it was and returns false, which stops the caller's `&&` chain.
template <class T>
bool take(decode::Result<T> r, T& into, decode::Error& error) {
  if (!r) {
    error = std::move(r.error());
    return false;
  }
  into = std::move(*r);
  return true;
}

}  // namespace

decode::Result<ExportOptions> export_options(const decode::Json& value) {
  ExportOptions o;
  // Null stands for no options and gives the defaults; `issues_options` has no such case, because
  // its "from" is required.
  if (value.is_null()) return o;
  auto record = decode::Record::of(value);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& r = *record;
  decode::Error e;
  // In the order of the keys, so that the first wrong one is named.
  if (take(r.maybe("version", decode::text), o.version, e) &&
      take(r.or_else("archival", decode::boolean, false), o.archival, e) &&
      take(r.maybe("toc", depth), o.toc, e) &&
      take(r.or_else("recipient", decode::text, std::string()), o.recipient, e) &&
      take(r.maybe("name", decode::text), o.name, e) &&
      take(r.or_else("overwrite", decode::boolean, false), o.overwrite, e) &&
      take(r.maybe("blackline", decode::text), o.blackline, e) &&
      take(r.maybe("against", decode::text), o.against, e) &&
      take(r.or_else("author", decode::text, std::string()), o.author, e))
    return o;
  return std::unexpected(std::move(e));
}

decode::Result<IssuesOptions> issues_options(const decode::Json& value) {
  auto record = decode::Record::of(value);
  if (!record) return std::unexpected(std::move(record.error()));
  const auto& r = *record;
  IssuesOptions o;
  decode::Error e;
  if (take(r.need("from", decode::text), o.from, e) && take(r.or_else("word", decode::boolean, false), o.word, e) &&
      take(r.or_else("overwrite", decode::boolean, false), o.overwrite, e))
    return o;
  return std::unexpected(std::move(e));
}

}  // namespace ov_app
