#include "ov_app/app.hpp"

#include <cstdlib>
#include <string_view>

#include "ov_app/data_folder.hpp"
#include "ov_model/utf8.hpp"

namespace ov_app {

namespace fs = std::filesystem;
using ov_webview::Answer;
using ov_webview::Bytes;
using ov_webview::Call;
using ov_webview::ErrorText;
using ov_webview::JsonText;

namespace {

std::string stopped_text(std::string_view command) {
  return "the command " + std::string(command) + " stopped on an internal fault; restart the app if it happens again";
}

// Decodes the call's arguments into `args`; the refusal text when they do not fit the entry.
std::optional<std::string> extract(const Entry& entry, ov_webview::Body& body, Args& args) {
  if (entry.raw) {
    // The raw commands refuse a JSON body themselves, each with its own text.
    if (auto* b = std::get_if<Bytes>(&body)) args.raw() = std::move(*b);
    return std::nullopt;
  }
  decode::Json object = decode::Json::object();
  if (auto* t = std::get_if<JsonText>(&body)) {
    auto read = decode::read_body(t->text);
    if (!read) {
      if (read.error().repeated) return invalid_args_text(*read.error().repeated, entry.name, read.error().message);
      return "the arguments of " + std::string(entry.name) + " are not valid JSON: " + read.error().message;
    }
    object = std::move(*read);
  }
  auto keys = entry.keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const Key& key = keys[i];
    const decode::Json* v = ov_model::json::find(object, key.name);
    if (!v) {
      if (key.optional) continue;
      return missing_key_text(entry.name, key.name);
    }
    if (v->is_null() && key.optional) continue;
    auto decoded = decode_key(key.type, *v);
    if (!decoded) return invalid_args_text(key.name, entry.name, decoded.error().message);
    args.at(i) = std::move(*decoded);
  }
  return std::nullopt;
}

Answer run(App& app, const Entry& entry, const Handler& handler, Args& args) {
  try {
    return handler(app, args);
  } catch (...) {
    return ErrorText{stopped_text(entry.name)};
  }
}

}  // namespace

App::App(ov_webview::Shell& shell, AppOptions options)
    : shell_(shell),
      options_(std::move(options)),
      runtime_(std::make_unique<ov_tasks::Runtime>(ov_tasks::Runtime::Options{.workers = options_.workers})) {}

App::~App() { runtime_->shutdown(); }

std::optional<fs::path> App::executable() const {
  if (options_.executable) return options_.executable;
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

const std::optional<fs::path>& App::data_dir() {
  std::call_once(dir_once_, [this] { dir_ = find_data_dir(portable_dir(*this)); });
  return dir_;
}

void attach(App& app) {
  app.shell().set_command_handler([&app](Call call) { dispatch(app, std::move(call)); });
}

void dispatch(App& app, Call call) {
  auto index = command_index(call.command);
  const Handler* handler = index ? app.commands().handler(*index) : nullptr;
  if (!handler) {
    call.reply.error(not_found_text(call.command));
    return;
  }
  const Entry& entry = command_table()[*index];
  Args args(entry);
  if (auto refused = extract(entry, call.body, args)) {
    call.reply.error(std::move(*refused));
    return;
  }
  if (entry.kind == Kind::sync) {
    call.reply.answer(run(app, entry, *handler, args));
    return;
  }
  auto task = [&app, &entry, handler = *handler, args = std::move(args), reply = std::move(call.reply)]() mutable {
    reply.answer(run(app, entry, handler, args));
  };
  if (entry.kind == Kind::blocking)
    app.runtime().spawn_blocking(std::move(task));
  else
    app.runtime().spawn(std::move(task));
}

std::optional<std::string> smoke_mode() {
  const char* v = std::getenv("OV_SMOKE");
  if (!v || !*v) return std::nullopt;
  std::string_view s(v);
  if (s == "0") return std::nullopt;
  if (s == "1") return "basic";
  return ov_model::utf8::lossy(s);
}

}  // namespace ov_app
