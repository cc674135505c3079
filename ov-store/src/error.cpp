/*
 * Gives each kind of store error the sentence a user reads, and wraps system error codes as store
 * errors. The kind is the alternative held in value_; text() visits it and fills in the paths,
 * names and details it carries, and the stream operator prints that same sentence.
 */
#include "ov_store/error.hpp"

#include <ostream>

namespace ov_store {

namespace {

// Inherits the call operator of each lambda, so that std::visit picks the one whose parameter fits
// the alternative held.
template <class... F> struct Overload : F... { using F::operator()...; };
// Lets Overload{...} deduce its bases from the lambdas, whose types have no names to write out.
template <class... F> Overload(F...) -> Overload<F...>;

}  // namespace

// std::visit needs a match for each alternative, so a new error kind without a lambda here does
// not compile. The lambdas must also share one return type, which is why a plain literal is
// wrapped in std::string.
std::string StoreError::text() const {
  return std::visit(
      Overload{
          [](const NotFound& e) { return "no document at " + e.path.string(); },
          [](const Exists& e) {
            return e.path.string() + " already exists; choose another name or open it";
          },
          [](const NotADocument& e) { return e.path.string() + " is not a Orvane document"; },
          [](const TooNew& e) {
            return e.path.string() + " was written by a newer version of the app (file format " +
                   std::to_string(e.found) + ", this version reads up to " +
                   std::to_string(e.supported) + "); update the app to open it";
          },
          [](const Damaged& e) {
            return e.path.string() + " is damaged (" + e.detail +
                   "); do not save over it, keep a copy and run `ov-doc check` on it";
          },
          [](const Locked& e) {
            // The holder is a phrase that has to read on after "open in", such as "process 412 on
            // this computer, opened 5 minutes ago" from describe().
            return e.path.string() + " is open in " + e.holder +
                   "; close it there first (reading it, for example with `ov-doc text`, works "
                   "meanwhile)";
          },
          [](const ReadOnly& e) {
            return e.path.string() + " is open read-only here, so it cannot be changed";
          },
          [](const Changed& e) {
            return "another program changed " + e.path.string() +
                   " in the meantime; its changes are now shown, check them and try again";
          },
          [](const BadUpdate& e) {
            return "the editor sent a change the core could not read (" + e.detail +
                   "); reopen the document";
          },
          [](const UnnamedVersion&) { return std::string("a version needs a name"); },
          [](const NoSuchVersion& e) {
            return "no version with the name or ID \"" + e.asked + "\" in this document";
          },
          [](const VersionAltered& e) {
            return "version \"" + e.name + "\" (" + e.id +
                   ") no longer matches its recorded hash; the file has been altered outside "
                   "the app";
          },
          [](const Invalid& e) { return "the document content is invalid: " + e.error.text(); },
          [](const Text& e) { return e.text; },
          [](const Style& e) { return e.error.text(); },
          [](const History& e) { return "the document history could not be read: " + e.text; },
          [](const Sql& e) { return "file error: " + e.error.message; },
          [](const Io& e) { return e.text; },
      },
      value_);
}

// Keeps the code beside its message, so the cause is not reduced to text.
StoreError StoreError::io(std::error_code code) { return Io{code, code.message()}; }

// Takes errno as a value: the caller has to save it before another call can overwrite it.
StoreError StoreError::io_errno(int err) { return io(std::error_code(err, std::system_category())); }

std::ostream& operator<<(std::ostream& out, const StoreError& e) { return out << e.text(); }

}  // namespace ov_store
