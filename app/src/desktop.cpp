#include "ov_app/desktop.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "ov_app/app.hpp"
#include "ov_app/data_folder.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_core/backups.hpp"
#include "ov_layout/fonts.hpp"
#include "ov_webview/folders.hpp"
#include "ov_webview/gtk_shell.hpp"
#include "ov_webview/single_instance.hpp"
#include "ov_webview/timeline.hpp"

namespace ov_app {

namespace fs = std::filesystem;

HandOverSeam& hand_over_seam() {
  static HandOverSeam seam;
  return seam;
}

void take_dropped(App& app, const std::vector<fs::path>& paths) {
  auto& seam = hand_over_seam();
  if (!seam.request_open || !seam.is_openable) return;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && seam.is_openable(p)) {
      seam.request_open(app, p);
      return;
    }
  }
}

Background::Background(App& app, Periods periods) : app_(app), periods_(periods) {}

Background::~Background() { stop(); }

bool Background::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  return !cv_.wait_for(lock, period, [this] { return stopping_; });
}

void Background::start_savers() {
  threads_.emplace_back([this] {
    while (wait(periods_.autosave)) app_.open().save();
  });
  threads_.emplace_back([this] {
    while (wait(periods_.backup)) back_up(app_);
  });
}

void Background::start_watchdog() {
  threads_.emplace_back([this] {
    if (!wait(periods_.watchdog)) return;
    std::string line = std::string(watchdog_text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    app_.shell().quit(2);
  });
}

void Background::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void back_up(App& app) {
  const auto& dir = app.data_dir();
  if (!dir) return;
  fs::path path;
  std::string id;
  std::optional<std::int64_t> last_saved;
  {
    auto held = app.open().lock();
    if (!held || !**held || (**held)->store().read_only()) return;
    const auto& store = (**held)->store();
    path = store.path();
    id = store.id();
    last_saved = store.last_saved_ms();
  }
  auto since = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t now = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
  auto made = ov_core::backups::back_up_if_due(*dir / "backups", path, id, last_saved, now);
  if (!made) {
    std::string line = "backup of " + path.string() + " failed: " + made.error().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

void enable_spellcheck(App& app) {
  app.shell().set_spell_checking(true, {spelling_languages.begin(), spelling_languages.end()});
}

std::expected<void, std::string> setup(App& app, Background& background, std::span<const std::string> args) {
  const bool self_test = smoke_mode().has_value();
  if (auto menu = build_menu(app); !menu) return menu;
  if (!self_test) take_over_earlier(app);
  if (!self_test) {
    auto& seam = hand_over_seam();
    if (seam.document_argument)
      if (auto named = seam.document_argument(args))
        if (auto held = app.open().requested.lock()) **held = std::move(*named);
  }
  if (const auto& dir = app.data_dir()) ov_layout::fonts::use_data_folder(*dir);
  try {
    background.start_savers();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string("a background thread could not be started: ") + e.what());
  }
  enable_spellcheck(app);
  // The window was made hidden with the shell; the page loads once the event loop runs.
  if (!smoke_mode()) {
    app.shell().show();
  } else {
    try {
      background.start_watchdog();
    } catch (const std::system_error& e) {
      return std::unexpected(std::string("a background thread could not be started: ") + e.what());
    }
  }
  return {};
}

namespace {

// Second starts kept while the first is still starting; more are dropped.
constexpr std::size_t early_hand_overs = 16;

void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

// Builds the shell configuration on a thread with an 8 MiB stack and waits for it.
std::expected<ov_webview::ShellConfig, std::string> config_on_big_stack(
    const std::function<ov_webview::ShellConfig()>& make) {
  struct Job {
    const std::function<ov_webview::ShellConfig()>* make;
    std::optional<ov_webview::ShellConfig> config;
    std::string error;
  } job{&make, std::nullopt, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(std::string("no thread attributes"));
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int started = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->config = (*j->make)();
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (started != 0) return std::unexpected("its thread could not be started: " + std::error_code(started, std::generic_category()).message());
  pthread_join(thread, nullptr);
  if (!job.config) return std::unexpected(job.error.empty() ? std::string("it failed") : job.error);
  return std::move(*job.config);
}

}  // namespace

int run(std::span<const std::string> args, const ov_webview::EmbeddedBundle& page) {
  return run(args, [&page] { return shell_config(page); });
}

int run(std::span<const std::string> args, std::function<ov_webview::ShellConfig()> make_config) {
  ov_webview::timeline_mark("program: running");
  if (!ov_webview::display_available()) {
    say("Orvane could not open its window because no graphical display was found; "
        "start it from a desktop session or set DISPLAY.");
    return 101;
  }
  ov_webview::timeline_mark("program: display open");
  const bool self_test = smoke_mode().has_value();

  // The first start listens; a later one passes its arguments on and ends. A failure here is
  // silent: the program then simply runs on its own. Every self-test start runs on its own.
  // The listener goes before `running`, which its callback reads. A second start that comes
  // before the handle is ready (the socket listens from the first moment) is kept and delivered,
  // in order, once it is.
  struct Running {
    std::mutex mutex;
    App* app = nullptr;
    std::vector<ov_webview::HandOver> early;
  } running;
  auto deliver = [](App& app, ov_webview::HandOver h) {
    if (auto& seam = hand_over_seam(); seam.second_start)
      seam.second_start(app, std::move(h.args), std::move(h.cwd));
    else
      app.shell().present();
  };
  std::unique_ptr<ov_webview::InstanceListener> listener;
  if (!self_test) {
    auto folder = ov_webview::instance_folder(ov_webview::default_data_dir(data_folder_name));
    if (folder) {
      std::error_code ec;
      ov_webview::HandOver mine{{args.begin(), args.end()}, fs::current_path(ec).string()};
      auto claim = ov_webview::claim_single_instance(*folder, data_folder_name, mine, [&running, &deliver](ov_webview::HandOver h) {
        std::lock_guard lock(running.mutex);
        if (running.app)
          deliver(*running.app, std::move(h));
        else if (running.early.size() < early_hand_overs)
          running.early.push_back(std::move(h));
      });
      if (claim && std::holds_alternative<ov_webview::HandedOver>(*claim)) return 0;
      if (claim) listener = std::move(std::get<std::unique_ptr<ov_webview::InstanceListener>>(*claim));
    }
  }

  auto config = config_on_big_stack(make_config);
  ov_webview::timeline_mark("program: configuration built");
  if (!config) {
    say("Orvane could not build its window's configuration: " + config.error());
    return 101;
  }
  if (config->window.label != "main") {
    say("error while building the app: the configuration has no window labelled \"main\"");
    return 101;
  }
  // The self-test window is never shown, yet its page must not be slowed as a hidden one is.
  if (self_test) config->window.background_throttling = false;
  auto shell = ov_webview::GtkShell::create(*config);
  if (!shell) {
    say("error while building the app: " + shell.error().text);
    return 101;
  }
  int code = 101;
  {
    // The handle goes before the shell, once its tasks have ended; the threads go before the handle.
    App app(**shell);
    Background background(app);
    install_commands(app);
    install_hand_over();
    attach(app);
    (*shell)->on_exit([&app] { app.open().save(); });
    (*shell)->on_file_drop([&app](std::vector<fs::path> paths) { take_dropped(app, paths); });
    ov_webview::timeline_mark("program: commands installed");
    if (auto s = setup(app, background, args); !s) {
      say("error while building the app: " + s.error());
      return 101;
    }
    {
      std::lock_guard lock(running.mutex);
      running.app = &app;
      for (auto& h : running.early) deliver(app, std::move(h));
      running.early.clear();
    }
    // The document opens while the web process starts; the page's first `doc_open` takes it. Its
    // computed view is made next, while the page builds its editor, for the page's first `doc_view`.
    app.runtime().spawn_blocking([&app] {
      open_ahead(app);
      ov_webview::timeline_mark("program: document opened ahead");
      view_ahead(app);
      ov_webview::timeline_mark("program: view made ahead");
    });
    ov_webview::timeline_mark("program: main loop");
    code = (*shell)->run();
    {
      std::lock_guard lock(running.mutex);
      running.app = nullptr;
    }
    listener.reset();
    background.stop();
  }
  return code;
}

}  // namespace ov_app
