#include "xvfb.hpp"

#include <poll.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// GTK, fontconfig and WebKit keep process-wide caches they never free; those are not ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig\nleak:libglib-2.0\nleak:libgobject-2.0\nleak:libgtk-3\nleak:libgdk-3\n"
         "leak:libjavascriptcoregtk\nleak:libwebkit2gtk\nleak:libcairo\nleak:libpango\n"
         "leak:libharfbuzz\nleak:libgio-2.0\nleak:libX11\nleak:libatk\nleak:libepoxy\nleak:libdbus-1\nleak:libatspi\n";
}

namespace ovtest {

Xvfb::Xvfb() {
  int fds[2];
  if (::pipe(fds) != 0) return;
  std::string fd = std::to_string(fds[1]);  // before fork: the child only execs
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    // The server goes with the test, even when the test is killed, and keeps off its output.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  std::string number;
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) break;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) return;
  display_ = ":" + number;
  ::setenv("DISPLAY", display_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace ovtest
