/*
 * Lets the first launch under a name listen on a Unix socket, while later launches send it their
 * arguments and working folder. A file lock decides which role a launch gets: the holder replaces
 * the socket file and starts a Listener, the others connect, send the output of encode and wait
 * for a one-byte answer. The listener thread checks the sender's user, reads the message with
 * decode, answers, and then runs the callback. The lock has to outlive the socket file, which
 * fixes the order of shutdown.
 */
#include "ov_webview/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "ov_webview/folders.hpp"

namespace ov_webview {

namespace fs = std::filesystem;

namespace {

// Has no closing NUL, so both ends take its length from sizeof: five bytes.
constexpr char magic[5] = {'O', 'V', 'S', 'I', '1'};
constexpr int io_timeout_ms = 3000;

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// Sole owner of a descriptor, with -1 for none. Moving leaves -1 behind, so a descriptor is closed
// once.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  explicit operator bool() const { return fd >= 0; }
};

using Clock = std::chrono::steady_clock;

// Reads or writes exactly n bytes before the deadline.
bool transfer(int fd, void* buf, std::size_t n, bool write, Clock::time_point deadline) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    // Worked out anew on each round, so a peer that trickles bytes does not gain time. The check
    // below also keeps a negative timeout, which means waiting forever, away from poll.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
    int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t k = write ? ::send(fd, p, n, MSG_NOSIGNAL) : ::recv(fd, p, n, 0);
    if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A recv result of 0 means the peer closed before all n bytes arrived.
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Layout: magic, item count, then length and bytes per item, with the working folder as the first
// item. Folder "/tmp" and one argument "a.txt" make 5 + 4 + (4 + 4) + (4 + 5) = 26 bytes. Numbers
// are in native byte order, since both ends run on one machine. The size limits are applied in
// decode, not here.
std::string encode(const HandOver& h) {
  std::string out(magic, sizeof magic);
  auto put = [&](std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
  put(static_cast<std::uint32_t>(h.args.size() + 1));
  put(static_cast<std::uint32_t>(h.cwd.size()));
  out += h.cwd;
  for (auto& a : h.args) {
    put(static_cast<std::uint32_t>(a.size()));
    out += a;
  }
  return out;
}

std::optional<HandOver> decode(int fd) {
  // One deadline covers the whole message, so a stalled sender holds up the listener thread for
  // about three seconds at most.
  auto deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms);
  char m[sizeof magic];
  if (!transfer(fd, m, sizeof m, false, deadline) || std::memcmp(m, magic, sizeof m) != 0)
    return std::nullopt;
  std::uint32_t count = 0;
  if (!transfer(fd, &count, sizeof count, false, deadline)) return std::nullopt;
  // The count includes the working folder, hence at least 1 and one more than the argument limit.
  if (count == 0 || count > hand_over_max_args + 1) return std::nullopt;
  std::size_t total = 0;
  std::vector<std::string> items;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t len = 0;
    if (!transfer(fd, &len, sizeof len, false, deadline)) return std::nullopt;
    // Added up and tested before the string is allocated, so a false length cannot force a huge
    // allocation.
    total += len;
    if (total > hand_over_max_bytes) return std::nullopt;
    std::string s(len, '\0');
    if (len && !transfer(fd, s.data(), len, false, deadline)) return std::nullopt;
    items.push_back(std::move(s));
  }
  HandOver h;
  h.cwd = std::move(items.front());
  h.args.assign(std::make_move_iterator(items.begin() + 1), std::make_move_iterator(items.end()));
  return h;
}

std::optional<sockaddr_un> address(const fs::path& p) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string s = p.string();
  // The closing NUL must fit too, so a path as long as sun_path is already too long.
  if (s.size() >= sizeof a.sun_path) return std::nullopt;
  std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
  return a;
}

// Owns the lock, the socket and the thread of the first instance. Connections are served one at a
// time, and the callback runs on that thread.
class Listener final : public InstanceListener {
 public:
  Listener(Fd lock, Fd sock, Fd wake_read, Fd wake_write, fs::path path, HandOverCallback cb)
      : lock_(std::move(lock)),
        sock_(std::move(sock)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)),
        path_(std::move(path)),
        cb_(std::move(cb)) {
    // Started in the body, when the members loop uses are already set.
    thread_ = std::jthread([this] { loop(); });
  }

  // The byte in the pipe wakes poll, and join then waits for a hand-over or callback in progress.
  // The callback must not destroy the listener, as the thread would be joining itself.
  ~Listener() override {
    char c = 'q';
    [[maybe_unused]] auto n = ::write(wake_write_.fd, &c, 1);
    thread_.join();
    ::unlink(path_.c_str());
    // The lock goes last, so a new first instance never finds our socket still in place.
  }

  fs::path socket_path() const override { return path_; }

 private:
  void loop() {
    for (;;) {
      pollfd fds[2] = {{sock_.fd, POLLIN, 0}, {wake_read_.fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      // Tested before the socket, so shutdown wins over waiting connections.
      if (r < 0 || (fds[1].revents & POLLIN)) return;
      if (!(fds[0].revents & POLLIN)) continue;
      Fd conn(::accept4(sock_.fd, nullptr, nullptr, SOCK_CLOEXEC));
      if (!conn) continue;
      // The kernel fills this in for the connecting process; the message itself has no say in it.
      ucred cred{};
      socklen_t len = sizeof cred;
      // Only launches by the same user may hand anything over.
      if (::getsockopt(conn.fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid())
        continue;
      auto h = decode(conn.fd);
      if (!h) continue;
      char ack = 'k';
      // Sent before the callback, so the other launch need not wait for it. The answer confirms
      // receipt, not that the callback succeeded.
      transfer(conn.fd, &ack, 1, true, Clock::now() + std::chrono::milliseconds(io_timeout_ms));
      conn.reset();
      try {
        if (cb_) cb_(std::move(*h));
      } catch (...) {
        // A failing hand-over is silent; the next launch is still served.
      }
    }
  }

  // Members are destroyed in reverse order, so lock_ must stay first to be released last.
  Fd lock_, sock_, wake_read_, wake_write_;
  fs::path path_;
  HandOverCallback cb_;
  std::jthread thread_;
};

// Replacing other characters, "/" among them, keeps the name a single path component: "My App"
// becomes "My_App".
std::string clean_name(std::string_view name) {
  std::string s;
  for (char c : name)
    s += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  return s.empty() ? "instance" : s;
}

}  // namespace

// Prefers the runtime folder; otherwise makes "instance" under the data folder and insists that it
// belongs to this user with mode 0700.
std::expected<fs::path, ShellError> instance_folder(const std::optional<fs::path>& data_folder) {
  if (auto r = runtime_dir()) return *r;
  if (!data_folder) return std::unexpected(ShellError{"no folder for the instance socket"});
  std::error_code ec;
  fs::create_directories(*data_folder, ec);
  fs::path dir = *data_folder / "instance";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(ShellError{os_error("cannot create " + dir.string())});
  struct stat st{};
  // lstat does not follow links, so a link named "instance" fails the folder test below.
  if (::lstat(dir.c_str(), &st) != 0)
    return std::unexpected(ShellError{os_error("cannot read " + dir.string())});
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::unexpected(ShellError{dir.string() + " is not a folder of this user"});
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(ShellError{os_error("cannot make " + dir.string() + " private")});
  return dir;
}

// Returns a running listener for the first launch, or HandedOver once another instance has
// confirmed the arguments.
std::expected<Claim, ShellError> claim_single_instance(const fs::path& folder, std::string_view name,
                                                       const HandOver& mine,
                                                       HandOverCallback on_hand_over) {
  std::string base = clean_name(name);
  fs::path sock_path = folder / (base + ".sock");
  fs::path lock_path = folder / (base + ".lock");
  auto addr = address(sock_path);
  if (!addr) return std::unexpected(ShellError{"instance socket path is too long: " + sock_path.string()});

  // The lock file stays on disk after use; removing it could let two launches lock different files
  // under one name.
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(ShellError{os_error("cannot open " + lock_path.string())});

  // The kernel drops the lock when its holder ends, even after a crash, so whoever gets it may
  // treat an existing socket file as a leftover.
  if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
    ::unlink(sock_path.c_str());  // left by a run that ended without cleaning up
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(ShellError{os_error("cannot create the instance socket")});
    // bind creates the socket file under the umask, so 0077 denies access to group and others. The
    // umask belongs to the whole process and is put back at once.
    mode_t old = ::umask(0077);
    int b = ::bind(sock.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (b != 0) return std::unexpected(ShellError{os_error("cannot bind " + sock_path.string())});
    if (::listen(sock.fd, 16) != 0)
      return std::unexpected(ShellError{os_error("cannot listen on " + sock_path.string())});
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(ShellError{os_error("cannot create a pipe")});
    // Starting the thread can throw system_error; the descriptors already moved into the members
    // are then closed, which also frees the lock.
    try {
      return Claim{std::make_unique<Listener>(std::move(lock), std::move(sock), Fd(pipefd[0]),
                                              Fd(pipefd[1]), sock_path, std::move(on_hand_over))};
    } catch (const std::system_error& e) {
      return std::unexpected(ShellError{std::string("cannot start the instance listener: ") + e.what()});
    }
  }
  if (errno != EWOULDBLOCK) return std::unexpected(ShellError{os_error("cannot lock " + lock_path.string())});

  // Another launch holds the lock; it may still be about to listen, so connecting is retried.
  std::string message = encode(mine);
  auto give_up = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return std::unexpected(ShellError{os_error("cannot create a socket")});
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      auto deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms);
      char ack = 0;
      if (transfer(sock.fd, message.data(), message.size(), true, deadline) &&
          transfer(sock.fd, &ack, 1, false, deadline) && ack == 'k')
        return Claim{HandedOver{}};
      // Not retried once connected: the arguments may have arrived although the answer did not,
      // and sending again could deliver them twice.
      return std::unexpected(ShellError{"the running instance did not take the arguments"});
    }
    // ENOENT means the socket file is not there yet, ECONNREFUSED that nobody is listening on it
    // yet. Both can pass while the first instance starts; other errors end the attempt at once.
    if ((errno != ENOENT && errno != ECONNREFUSED) || Clock::now() > give_up)
      return std::unexpected(ShellError{os_error("cannot reach the running instance")});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace ov_webview
