/*
 * Defines the commands the page can call and turns a call's body into typed arguments. A fixed
 * table gives each command its name, the way it is run and its keys; a command's position in it is
 * also the index of its handler in `Commands`. `decode_args` walks an entry's keys in order, reads
 * each one from the JSON body through `decode_key`, and stores the value at the key's own position
 * in `Args`, where `slot` finds it again by name. Handlers are registered separately with
 * `Commands::set`, so a command can be in the table and have no handler.
 */
#include "ov_app/commands.hpp"

#include <stdexcept>

#include "ov_app/export_options.hpp"
#include "ov_model/house.hpp"
#include "ov_model/model.hpp"

namespace ov_app {

namespace {

using T = Type;

constexpr Key req(std::string_view name, Type type) { return Key{name, type, false}; }
constexpr Key opt(std::string_view name, Type type) { return Key{name, type, true}; }

// The closing number is the count of keys in use and has to match the keys listed before it. There
// is no overload for more than three keys.
constexpr Entry cmd(std::string_view name, Kind kind) { return Entry{name, kind, false, {}, 0}; }
constexpr Entry cmd(std::string_view name, Kind kind, Key a) { return Entry{name, kind, false, {a}, 1}; }
constexpr Entry cmd(std::string_view name, Kind kind, Key a, Key b) {
  return Entry{name, kind, false, {a, b}, 2};
}
constexpr Entry cmd(std::string_view name, Kind kind, Key a, Key b, Key c) {
  return Entry{name, kind, false, {a, b, c}, 3};
}
// The `true` marks a command whose body is passed on as bytes; it has no named keys, so
// `decode_args` does no JSON reading for it.
constexpr Entry raw(std::string_view name) { return Entry{name, Kind::sync, true, {}, 0}; }

constexpr Kind sync = Kind::sync;
constexpr Kind async = Kind::async;
constexpr Kind blocking = Kind::blocking;

// The array's size is written out: one entry too many fails to compile, but one too few leaves a
// blank entry with an empty name at the end, so change the number together with the list. The key
// names are matched exactly against the body's, including the camel case of `oldValue` or
// `refreshFirst`, and the order of the keys decides which error is reported first.
constexpr std::array<Entry, 60> table{{
    cmd("smoke", sync),
    cmd("smoke_report", sync, req("report", T::json)),
    cmd("smoke_log", sync, req("line", T::text)),
    cmd("smoke_agent", blocking, req("command", T::text), req("args", T::texts), req("requests", T::jsons)),
    cmd("core_info", sync),
    cmd("author", sync),
    cmd("author_rename", sync, req("name", T::text)),
    cmd("feedback", sync),
    cmd("window_appearance", sync, req("choice", T::text), req("scheme", T::text), req("background", T::text)),
    cmd("menu_enabled", sync, req("governed", T::texts), req("off", T::texts)),
    cmd("tracking_changed", sync, req("on", T::boolean)),
    cmd("doc_open", sync),
    cmd("doc_requested", sync),
    cmd("doc_imported", sync),
    cmd("doc_pick", async, req("purpose", T::text)),
    cmd("doc_templated", sync),
    raw("doc_update"),
    raw("doc_updates_since"),
    cmd("doc_version_vector", sync),
    cmd("doc_save", sync),
    cmd("doc_status", sync),
    cmd("doc_view", async),
    cmd("doc_compare", async, req("from", T::text), opt("spacing", T::boolean), opt("quotes", T::boolean)),
    cmd("version_doc", async, req("id", T::text)),
    cmd("version_view", async, req("id", T::text)),
    cmd("version_create", sync, req("name", T::text)),
    cmd("versions_list", sync),
    cmd("version_agree", sync, req("id", T::text), req("by", T::text), req("on", T::boolean)),
    cmd("doc_lock", sync, req("block", T::text), req("by", T::text), req("on", T::boolean)),
    cmd("doc_set_numbering_preset", sync, req("preset", T::numbering_preset)),
    cmd("layout", async, opt("toc", T::whole)),
    cmd("page_svg", async, req("page", T::whole)),
    cmd("original_pdf_info", sync),
    cmd("original_pdf_page_svg", blocking, req("page", T::whole)),
    cmd("doc_source_name", sync),
    cmd("export_pdf", async, opt("options", T::export_options)),
    cmd("export_docx", async, opt("options", T::export_options)),
    cmd("export_markdown", async),
    cmd("export_issues", async, req("options", T::issues_options)),
    cmd("export_signature_packet", async, req("archival", T::boolean)),
    cmd("doc_write_back", async, req("tracked", T::boolean)),
    cmd("return_docx", async, opt("path", T::text), opt("answers", T::text)),
    cmd("agent_access", sync),
    cmd("agent_allow", sync, req("agent", T::text), req("level", T::text), opt("policy", T::policy)),
    cmd("agent_end", sync, req("code", T::text)),
    cmd("deal_here", async),
    cmd("deal_make", sync, req("name", T::text), req("short", T::text)),
    cmd("deal_add", sync, opt("file", T::text), req("short", T::text)),
    cmd("deal_set", sync, opt("key", T::text), req("label", T::text), req("value", T::text)),
    cmd("deal_unset", sync, req("key", T::text)),
    cmd("deal_remove", sync, req("id", T::text)),
    cmd("deal_relocate", sync, req("id", T::text)),
    cmd("deal_refresh", sync),
    cmd("deal_open", sync, req("id", T::text)),
    cmd("deal_peek", async, req("id", T::text)),
    cmd("deal_targets", async, req("id", T::text)),
    cmd("deal_ref_text", async, req("id", T::text), req("target", T::text), req("form", T::xref_form)),
    cmd("deal_preview_sheet_sync", sync, req("oldValue", T::text), req("newValue", T::text)),
    cmd("deal_apply_sheet_sync", sync, req("label", T::text), req("oldValue", T::text), req("newValue", T::text)),
    cmd("deal_export_zip", async, req("profile", T::package_profile), req("refreshFirst", T::boolean),
        req("allowPlaceholders", T::boolean)),
}};

// The spellings accepted in a call for each preset. They are part of the contract with the page,
// so renaming an enumerator must leave the text alone.
constexpr std::pair<std::string_view, ov_model::NumberingPreset> preset_names[] = {
    {"decimal", ov_model::NumberingPreset::Decimal},
    {"us_article", ov_model::NumberingPreset::UsArticle},
    {"swiss_art", ov_model::NumberingPreset::SwissArt},
    {"german_section", ov_model::NumberingPreset::GermanSection},
};

constexpr std::pair<std::string_view, ov_model::XrefForm> xref_form_names[] = {
    {"number", ov_model::XrefForm::number},
    {"title", ov_model::XrefForm::title},
    {"number_title", ov_model::XrefForm::number_title},
    {"page", ov_model::XrefForm::page},
};

// Puts a typed result into `std::any` so that all readers share one return type; an error passes
// through unchanged. The `any` holds exactly the type the reader produced, and `std::any_cast`
// does no conversions, so changing a reader's type means changing the code that takes the value
// out.
template <class V>
decode::Result<std::any> erased(decode::Result<V> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

}  // namespace

std::string_view type_name(Type type) {
  switch (type) {
    case Type::text: return "text";
    case Type::boolean: return "boolean";
    case Type::whole: return "whole number";
    case Type::json: return "JSON value";
    case Type::texts: return "list of text";
    case Type::jsons: return "list of JSON values";
    case Type::numbering_preset: return "NumberingPreset";
    case Type::xref_form: return "XrefForm";
    case Type::export_options: return "ExportOptions";
    case Type::issues_options: return "IssuesOptions";
    case Type::policy: return "Policy";
    case Type::package_profile: return "PackageProfile";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return "?";
}

std::span<const Entry> command_table() { return table; }

// Compares names exactly, case included, and answers the first match. The position serves both
// `command_table()` and `Commands::handler`.
std::optional<std::size_t> command_index(std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  return std::nullopt;
}

// Picks the reader by the key's declared type and hides its result type behind `std::any`. A new
// `Type` needs a case here and in `type_name`; without one here, its arguments are refused by the
// line after the switch.
decode::Result<std::any> decode_key(Type type, const decode::Json& value) {
  switch (type) {
    case Type::text: return erased(decode::text(value));
    case Type::boolean: return erased(decode::boolean(value));
    case Type::whole: return erased(decode::whole(value));
    case Type::json: return erased(decode::value(value));
    case Type::texts: return erased(decode::texts(value));
    case Type::jsons: return erased(decode::values(value));
    case Type::numbering_preset:
      return erased(decode::one_of<ov_model::NumberingPreset>(value, preset_names));
    case Type::xref_form: return erased(decode::one_of<ov_model::XrefForm>(value, xref_form_names));
    case Type::export_options: return erased(export_options(value));
    case Type::issues_options: return erased(issues_options(value));
    // Both are read only as a general object here, so the any holds that object and not a policy
    // or profile structure.
    case Type::policy:
    case Type::package_profile: return erased(decode::object(value));
  }
  return std::unexpected(decode::Error{"no reader for this argument"});
}

// Uses the shell's own wording; `dispatch` also sends it for a command that is in the table but
// has no handler.
std::string not_found_text(std::string_view command) { return ov_webview::unknown_command_text(command); }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view why) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(why);
}

// Bytes are moved out of `body`, so a raw command's body is used up by the call. For named
// arguments the first key that is missing or unreadable ends the work with its error: `deal_make`
// called with `{}` reports `name` and never gets to `short`.
std::expected<Args, std::string> decode_args(const Entry& entry, ov_webview::Body& body) {
  Args args(entry);
  if (entry.raw) {
    // The raw commands refuse a JSON body themselves, each with its own text.
    if (auto* b = std::get_if<ov_webview::Bytes>(&body)) args.raw() = std::move(*b);
    return args;
  }
  // Stays empty when the body is not JSON text; a command without required keys then still
  // succeeds, and any other fails with its first required key missing.
  decode::Json object = decode::Json::object();
  if (auto* t = std::get_if<ov_webview::JsonText>(&body)) {
    auto read = decode::read_body(t->text);
    if (!read) {
      // A key given twice is reported as a fault of that argument, other reading errors as a fault
      // of the whole body.
      if (read.error().repeated)
        return std::unexpected(invalid_args_text(*read.error().repeated, entry.name, read.error().message));
      return std::unexpected("the arguments of " + std::string(entry.name) +
                             " are not valid JSON: " + read.error().message);
    }
    object = std::move(*read);
  }
  // Raw bytes sent to a command of named arguments carry none of them.
  auto keys = entry.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& key = keys[i];
    // Only the entry's keys are looked up, so further members of the object do not cause an error
    // here.
    const decode::Json* v = ov_model::json::find(object, key.name);
    if (!v) {
      if (key.optional) continue;
      return std::unexpected(missing_key_text(entry.name, key.name));
    }
    // For an optional key null means the same as leaving it out, and its slot keeps no value. For
    // a required key null goes to the reader, which decides whether it is a value of that type.
    if (v->is_null() && key.optional) continue;
    auto value = decode_key(key.type, *v);
    if (!value) return std::unexpected(invalid_args_text(key.name, entry.name, value.error().message));
    args.at(i) = std::move(*value);
  }
  return args;
}

// Relies on `values_` having the order of the entry's keys, as filled by `decode_args`. A name the
// entry lacks is a mistake in the calling code and not in the page's input, hence the exception;
// thrown inside a handler, it is caught by `run` in app.cpp and answered as an internal fault.
std::any& Args::slot(std::string_view key) {
  auto keys = entry_->keys();
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].name == key) return values_[i];
  throw std::logic_error("command " + std::string(entry_->name) + " has no key " + std::string(key));
}

// One empty handler per table entry, so an index from `command_index` fits both lists.
Commands::Commands() : handlers_(table.size()) {}

// Setting a name again replaces its handler. False means the name is not in the table and nothing
// was stored.
bool Commands::set(std::string_view name, Handler handler) {
  auto i = command_index(name);
  if (!i) return false;
  handlers_[*i] = std::move(handler);
  return true;
}

// An index out of range and a command whose handler was never set both give null, so a caller
// needs one check before using it. The pointer leads into `handlers_`, and a later `set` for the
// same command changes what it points to.
const Handler* Commands::handler(std::size_t index) const {
  if (index >= handlers_.size() || !handlers_[index]) return nullptr;
  return &handlers_[index];
}

ov_webview::Answer error_answer(std::string text) { return ov_webview::ErrorText{std::move(text)}; }
ov_webview::Answer null_answer() { return ov_webview::Json(nullptr); }

}  // namespace ov_app
