// The self-test commands: the mode, progress lines, the report that ends the run, and the child
// process of the agent run.

#include "ov_app/smoke.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_model/utf8.hpp"

extern char** environ;

namespace ov_app {

namespace {

using ov_webview::Answer;
using Json = decode::Json;

// One write carries text and newline, and the flush shows the line at once.
void write_line(std::FILE* to, const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), to);
  std::fflush(to);
}

std::string os_text(int err) { return std::strerror(err); }

// Closes the descriptor once.
struct Fd {
  int fd = -1;
  ~Fd() { close(); }
  // Resetting to -1 makes a second call, such as the destructor's after an explicit close, do
  // nothing; the number may by then belong to another descriptor.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// SIGPIPE held back on this thread while it writes to a child that may have gone.
class NoSigpipe {
 public:
  NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old_);
  }
  ~NoSigpipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    timespec none{0, 0};
    // A SIGPIPE raised by a write stays pending while blocked. It is consumed here without
    // waiting, before the old mask returns; otherwise restoring the mask would deliver it and, by
    // default, end the process.
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

}  // namespace

// The exit code is 0 only for an object whose "ok" is the boolean true; {"ok": 1}, a missing key
// or a non-object gives 1.
int report_code(const Json& report) {
  if (!report.is_object()) return 1;
  auto it = report.find("ok");
  return it != report.end() && it->is_boolean() && it->get<bool>() ? 0 : 1;
}

// Keeps the lines that parse as JSON, in order, and drops the rest, such as log text. For "{}\n"
// the start moves to 3, the text's size, and the empty remainder is discarded.
std::vector<Json> json_lines(std::string_view output) {
  std::string text = ov_model::utf8::lossy(output);
  std::vector<Json> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    if (end != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    Json v = Json::parse(line, nullptr, false);
    if (!v.is_discarded()) out.push_back(std::move(v));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Sends each request as one line of JSON and returns the JSON lines the child printed until its
// output closed. The child's exit status does not affect the result, and its stderr stays this
// process's own.
std::expected<std::vector<Json>, std::string> run_child(const std::string& command, const std::vector<std::string>& args,
                                                        const std::vector<Json>& requests) {
  std::string input;
  for (const Json& r : requests) input += r.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

  int in_pipe[2], out_pipe[2];
  // Close-on-exec leaves the child only the copies made onto 0 and 1. Were it to inherit the write
  // end of its own input, it would never see that input end.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return std::unexpected(os_text(errno));
  Fd in_read{in_pipe[0]}, in_write{in_pipe[1]};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_text(errno));
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_read.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, command.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(command + " did not start: " + os_text(spawned));
  // With this process's copy of the output's write end still open, reading would never reach end
  // of file.
  in_read.close();
  out_write.close();

  // The requests go in while the output comes out, so a child that writes much before it reads
  // never stalls on a full pipe.
  NoSigpipe quiet;
  ::fcntl(in_write.fd, F_SETFL, ::fcntl(in_write.fd, F_GETFL) | O_NONBLOCK);
  std::string output;
  std::optional<std::string> failure;
  std::size_t written = 0;
  if (input.empty()) in_write.close();
  char buf[65536];
  while (out_read.fd >= 0) {
    pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {out_read.fd, POLLIN, 0};
    if (in_write.fd >= 0) fds[n++] = {in_write.fd, POLLOUT, 0};
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      failure = os_text(errno);
      break;
    }
    // The second entry exists only while input remains; a non-blocking write may take just part,
    // so `written` marks where to resume.
    if (n == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t w = ::write(in_write.fd, input.data() + written, input.size() - written);
      if (w < 0 && errno != EAGAIN && errno != EINTR) {
        // A child that stops reading early makes the run fail with the first error, yet its output
        // is still drained to the end.
        if (!failure) failure = os_text(errno);
        in_write.close();
      } else if (w > 0) {
        written += static_cast<std::size_t>(w);
        if (written == input.size()) in_write.close();
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(out_read.fd, buf, sizeof buf);
      if (r < 0 && errno != EINTR && errno != EAGAIN) {
        if (!failure) failure = os_text(errno);
        out_read.close();
      } else if (r == 0) {
        out_read.close();
      } else if (r > 0) {
        output.append(buf, static_cast<std::size_t>(r));
      }
    }
  }
  // Input may still be open when the child closes its output first; closing it gives a child that
  // still reads its end of input before the wait.
  in_write.close();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure) return std::unexpected(*failure);
  return json_lines(output);
}

void install_smoke_commands(App& app) {
  auto& c = app.commands();
  c.set("smoke", [](App&, Args&) -> Answer {
    auto mode = smoke_mode();
    return mode ? Json(*mode) : Json(nullptr);
  });
  c.set("smoke_log", [](App&, Args& args) -> Answer {
    if (smoke_mode()) write_line(stderr, "OV_SMOKE_LOG " + args.take<std::string>("line"));
    return null_answer();
  });
  c.set("smoke_report", [](App& a, Args& args) -> Answer {
    if (!smoke_mode()) return null_answer();
    Json report = args.take<Json>("report");
    int code = report_code(report);
    // The report is printed and the document saved before the shell is told to quit.
    write_line(stdout, "OV_SMOKE " + report.dump(-1, ' ', false, Json::error_handler_t::replace));
    a.open().save();
    a.shell().quit(code);
    return null_answer();
  });
  c.set("smoke_agent", [](App&, Args& args) -> Answer {
    // An unset mode also differs from "agent", so ordinary runs are refused too.
    if (smoke_mode() != "agent") return error_answer("only in the agent smoke run");
    auto command = args.take<std::string>("command");
    auto list = args.take<std::vector<std::string>>("args");
    auto requests = args.take<std::vector<Json>>("requests");
    auto answer = run_child(command, list, requests);
    if (!answer) return error_answer(std::move(answer.error()));
    Json out = Json::array();
    for (auto& v : *answer) out.push_back(std::move(v));
    return out;
  });
}

}  // namespace ov_app
