/*
 * Keeps the state of an application window in memory: title, menu marks, sent events and opened
 * URIs are stored under one mutex, and the thread that constructs the shell counts as the main
 * thread. Work posted with dispatch waits in a queue until run, call or run_pending takes it.
 * Callbacks and tasks are taken out under the lock and run after it is released, so they can use
 * the shell themselves.
 */
#include "ov_webview/fake_shell.hpp"

#include <chrono>

namespace ov_webview {

namespace {

// Holds the answer of one call() until the waiting thread takes it; deliver may run on another
// thread.
struct Collect final : AnswerSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<Answer> answer;
  void deliver(Answer a) override {
    {
      std::lock_guard lock(mutex);
      answer.emplace(std::move(a));
    }
    cv.notify_all();
  }
};

// Walks submenus recursively so that an item at any depth is found by id alone; separators and
// standard items are left out.
void index_items(const std::vector<MenuEntry>& entries,
                 std::map<std::string, ItemState, std::less<>>& items) {
  for (auto& e : entries) {
    if (auto* m = std::get_if<MenuItem>(&e))
      items[m->id] = {ItemKind::plain, m->enabled, false};
    else if (auto* c = std::get_if<CheckItem>(&e))
      items[c->id] = {ItemKind::check, c->enabled, c->checked};
    else if (auto* s = std::get_if<Submenu>(&e))
      index_items(s->entries, items);
  }
}

}  // namespace

FakeShell::FakeShell() : main_(std::this_thread::get_id()), dialogs_(std::make_unique<ScriptedDialogs>()) {}

// Runs one command as the page would and returns its answer. The handler may answer at once or
// hand its Reply to another thread; posted tasks keep running meanwhile, since the answer may
// depend on them. They run on the calling thread, so call this on the main thread. A handler that
// drops its Reply yields the error text from Reply's destructor; one that keeps it without
// answering makes this wait for ever.
Answer FakeShell::call(std::string command, Body body) {
  auto sink = std::make_shared<Collect>();
  CommandHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  Call c{command, std::move(body), Reply(sink)};
  if (handler)
    handler(std::move(c));
  else
    c.reply.error(unknown_command_text(command));
  // Pump the main thread's queue while an asynchronous handler works.
  for (;;) {
    run_pending();
    std::unique_lock lock(sink->mutex);
    if (sink->answer) return std::move(*sink->answer);
    // The short timeout is needed because dispatch signals pending_cv_, not this condition
    // variable: a newly posted task is noticed after about 2 ms.
    sink->cv.wait_for(lock, std::chrono::milliseconds(2));
  }
}

bool FakeShell::click(std::string_view id) {
  std::function<void(const std::string&)> cb;
  {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end() || !it->second.enabled) return false;
    // The mark flips before the callback, as it does in GTK, so the callback reads the new state.
    if (it->second.kind == ItemKind::check) it->second.checked = !it->second.checked;
    cb = menu_cb_;
  }
  if (cb) cb(std::string(id));
  return true;
}

void FakeShell::drop_files(std::vector<std::filesystem::path> paths) {
  std::function<void(std::vector<std::filesystem::path>)> cb;
  {
    std::lock_guard lock(mutex_);
    cb = drop_cb_;
  }
  if (cb) cb(std::move(paths));
}

std::size_t FakeShell::run_pending() {
  std::size_t n = 0;
  for (;;) {
    Task t;
    {
      std::lock_guard lock(mutex_);
      if (pending_.empty()) return n;
      t = std::move(pending_.front());
      pending_.pop_front();
    }
    // Run without the lock, so a task may post another; that one runs in this same call and is
    // counted too.
    t();
    ++n;
  }
}

std::vector<FakeShell::Event> FakeShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
Theme FakeShell::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}
std::optional<Rgb> FakeShell::background() const {
  std::lock_guard lock(mutex_);
  return background_;
}
double FakeShell::zoom() const {
  std::lock_guard lock(mutex_);
  return zoom_;
}
std::optional<int> FakeShell::quit_code() const {
  std::lock_guard lock(mutex_);
  return quit_code_;
}
bool FakeShell::presented() const {
  std::lock_guard lock(mutex_);
  return presented_;
}
std::vector<std::string> FakeShell::opened_uris() const {
  std::lock_guard lock(mutex_);
  return uris_;
}

void FakeShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeShell::emit(std::string_view event, Json payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
}

std::expected<void, ShellError> FakeShell::set_menu(const MenuBar& bar) {
  // A refused bar leaves the previous menu and its states in place.
  if (auto v = validate(bar); !v) return v;
  std::lock_guard lock(mutex_);
  bar_ = bar;
  items_.clear();
  for (auto& m : bar_) index_items(m.entries, items_);
  return {};
}

void FakeShell::on_menu(std::function<void(const std::string&)> callback) {
  std::lock_guard lock(mutex_);
  menu_cb_ = std::move(callback);
}

bool FakeShell::set_enabled(std::string_view id, bool enabled) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return false;
  it->second.enabled = enabled;
  return true;
}

bool FakeShell::set_checked(std::string_view id, bool checked) {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end() || it->second.kind != ItemKind::check) return false;
  it->second.checked = checked;
  return true;
}

std::optional<ItemState> FakeShell::item_state(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(id);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void FakeShell::set_title(std::string title) {
  std::lock_guard lock(mutex_);
  title_ = std::move(title);
}
std::string FakeShell::title() const {
  std::lock_guard lock(mutex_);
  return title_;
}
Size FakeShell::inner_size() const { return {1320, 860}; }
bool FakeShell::is_visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}
void FakeShell::show() {
  std::lock_guard lock(mutex_);
  visible_ = true;
}
void FakeShell::present() {
  std::lock_guard lock(mutex_);
  visible_ = true;
  presented_ = true;
}
std::expected<void, ShellError> FakeShell::set_theme(Theme theme) {
  std::lock_guard lock(mutex_);
  theme_ = theme;
  return {};
}
void FakeShell::set_background(Rgb colour) {
  std::lock_guard lock(mutex_);
  background_ = colour;
}
void FakeShell::set_zoom(double factor) {
  std::lock_guard lock(mutex_);
  zoom_ = factor;
}
void FakeShell::set_spell_checking(bool on, std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  spelling_ = Spelling{on, std::move(languages)};
}
std::optional<FakeShell::Spelling> FakeShell::spelling() const {
  std::lock_guard lock(mutex_);
  return spelling_;
}
std::expected<void, ShellError> FakeShell::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // The URI is recorded even when a failure has been set, so a test can check what was asked for.
  uris_.push_back(uri);
  if (uri_failure_) return std::unexpected(ShellError{*uri_failure_});
  return {};
}
void FakeShell::fail_open_uri(std::optional<std::string> reason) {
  std::lock_guard lock(mutex_);
  uri_failure_ = std::move(reason);
}
void FakeShell::on_file_drop(std::function<void(std::vector<std::filesystem::path>)> cb) {
  std::lock_guard lock(mutex_);
  drop_cb_ = std::move(cb);
}
Dialogs& FakeShell::dialogs() { return *dialogs_; }
void FakeShell::set_dialogs(std::unique_ptr<Dialogs> dialogs) {
  if (dialogs) dialogs_ = std::move(dialogs);
}
bool FakeShell::on_main_thread() const { return std::this_thread::get_id() == main_; }
void FakeShell::dispatch(Task task) {
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(task));
  }
  pending_cv_.notify_all();
}
void FakeShell::on_exit(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  exit_cb_ = std::move(callback);
}
void FakeShell::quit(int code) {
  {
    std::lock_guard lock(mutex_);
    // The first code wins; later quits do not change it.
    if (!quit_code_) quit_code_ = code;
  }
  pending_cv_.notify_all();
}
int FakeShell::run() {
  for (;;) {
    run_pending();
    std::unique_lock lock(mutex_);
    // Tasks still queued at the quit are run first: the loop ends only once the queue is empty
    // too.
    if (quit_code_ && pending_.empty()) break;
    pending_cv_.wait_for(lock, std::chrono::milliseconds(20));
  }
  std::function<void()> cb;
  int code;
  {
    std::lock_guard lock(mutex_);
    cb = exit_cb_;
    // quit_code_ has a value here, as that is a condition for leaving the loop above.
    code = *quit_code_;
  }
  if (cb) cb();
  return code;
}

}  // namespace ov_webview
