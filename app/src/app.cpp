/*
 * Carries a call from the page to its handler. The command's name picks a table entry and a
 * handler, the body is decoded into `Args`, and the reply travels inside them until the handler's
 * answer is sent through it. Sync commands run on the calling thread, the others on the task
 * runtime. The data folder is searched for on first demand and the result kept.
 */
#include "ov_app/app.hpp"

#include <cstdlib>
#include <string_view>

#include "ov_app/data_folder.hpp"
#include "ov_model/utf8.hpp"

namespace ov_app {

namespace fs = std::filesystem;
using ov_webview::Answer;
using ov_webview::Call;
using ov_webview::ErrorText;

namespace {

std::string stopped_text(std::string_view command) {
  return "the command " + std::string(command) + " stopped on an internal fault; restart the app if it happens again";
}

// Any exception becomes an error answer here, so the held reply is still answered and nothing is
// thrown into the shell or the task runtime.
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

// Tasks hold a reference to this `App`, so the runtime is shut down before any member is
// destroyed.
App::~App() { runtime_->shutdown(); }

std::optional<fs::path> App::executable() const {
  if (options_.executable) return options_.executable;
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

// A search that finds no folder is kept too and not repeated.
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
  auto decoded = decode_args(entry, call.body);
  if (!decoded) {
    call.reply.error(std::move(decoded.error()));
    return;
  }
  Args args = std::move(*decoded);
  args.hold_reply(std::move(call.reply));
  if (entry.kind == Kind::sync) {
    args.answer_held(run(app, entry, *handler, args));
    return;
  }
  // The handler is copied into the task; `entry` can stay a reference because the table is static.
  auto task = [&app, &entry, handler = *handler, args = std::move(args)]() mutable {
    args.answer_held(run(app, entry, handler, args));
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
