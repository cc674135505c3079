#include "ov_app/state_file.hpp"

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "ov_app/app.hpp"
#include "ov_app/data_folder.hpp"
#include "ov_model/splitmix.hpp"
#include "ov_model/utf8.hpp"
#include "ov_store/files.hpp"

namespace ov_app {

namespace fs = std::filesystem;

namespace {

// The state file holds a path and a name; anything much larger is not one.
constexpr std::size_t max_state_bytes = 1u << 20;

const Me self_test_author{"4242", "Smoke Test"};

// Every read-modify-write of the state file holds it, so that two of them at once (a `remember`
// from a task and a first `me` on the main thread) cannot lose one change.
std::mutex& state_lock() {
  static std::mutex m;
  return m;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view s(v);
  if (!ov_model::utf8::is_valid(s)) return std::nullopt;
  return std::string(s);
}

std::optional<std::string> read_small_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= max_state_bytes) {
    std::string text;
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        out = std::move(text);
        break;
      }
      if (text.size() + static_cast<std::size_t>(n) > max_state_bytes) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// The reads and writes below run with state_lock() held.
AppState load_locked(App& app) {
  auto file = state_file(app);
  if (!file) return {};
  auto text = read_small_file(*file);
  if (!text) return {};
  auto state = read_state(*text);
  if (!state) return {};
  return std::move(*state);
}

void store_locked(App& app, const AppState& state) {
  auto file = state_file(app);
  if (!file) return;
  std::error_code ec;
  fs::create_directories(file->parent_path(), ec);
  std::string text = write_state(state);
  (void)ov_store::files::write_whole(
      *file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Me me_locked(App& app) {
  if (smoke_mode()) return self_test_author;
  AppState state = load_locked(app);
  if (state.me && parse_peer(state.me->peer)) {
    app.kept_author() = state.me;
    return *state.me;
  }
  // The file holds no author (first run, a damaged file, no data folder): the author this
  // process already answered stays, so the page and the document files keep one identity.
  Me made = app.kept_author() ? *app.kept_author() : Me{std::to_string(new_peer_id()), account_name()};
  app.kept_author() = made;
  state.me = made;
  store_locked(app, state);
  return made;
}

}  // namespace

std::optional<fs::path> state_file(App& app) {
  auto dir = data_dir(app);
  if (!dir) return std::nullopt;
  return *dir / "state.json";
}

AppState load_state(App& app) {
  std::lock_guard lock(state_lock());
  return load_locked(app);
}

void store_state(App& app, const AppState& state) {
  std::lock_guard lock(state_lock());
  store_locked(app, state);
}

void remember(App& app, const fs::path& document) {
  // A start-up document given by the environment is never recorded.
  if (env_text("OV_DOC")) return;
  std::string path = document.string();
  // JSON text holds only UTF-8: such a path leaves the file as it is.
  if (!ov_model::utf8::is_valid(path)) return;
  std::lock_guard lock(state_lock());
  AppState state = load_locked(app);
  state.document = std::move(path);
  store_locked(app, state);
}

Me me(App& app) {
  std::lock_guard lock(state_lock());
  return me_locked(app);
}

std::expected<Me, std::string> rename_author(App& app, std::string_view name) {
  std::string_view trimmed = ov_model::utf8::trim(name);
  if (trimmed.empty()) return std::unexpected("give a name");
  std::lock_guard lock(state_lock());
  Me renamed = me_locked(app);
  renamed.name = std::string(trimmed);
  if (!smoke_mode()) {
    app.kept_author() = renamed;
    AppState state = load_locked(app);
    state.me = renamed;
    store_locked(app, state);
  }
  return renamed;
}

ov_webview::Json me_json(const Me& me) {
  ov_webview::Json j = ov_webview::Json::object();
  j["peer"] = me.peer;
  j["name"] = me.name;
  return j;
}

std::optional<std::uint64_t> siphash13(const SipKey& key, std::span<const std::uint8_t> bytes) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_SIPHASH, nullptr);
  if (!mac) return std::nullopt;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::optional<std::uint64_t> out;
  if (ctx) {
    std::size_t size = 8;
    unsigned int c_rounds = 1, d_rounds = 3;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
        OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
        OSSL_PARAM_construct_end(),
    };
    std::array<unsigned char, 8> h{};
    std::size_t written = 0;
    if (EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
        EVP_MAC_update(ctx, bytes.data(), bytes.size()) == 1 &&
        EVP_MAC_final(ctx, h.data(), &written, h.size()) == 1 && written == 8) {
      std::uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = (v << 8) | h[static_cast<std::size_t>(i)];
      out = v;
    }
    EVP_MAC_CTX_free(ctx);
  }
  EVP_MAC_free(mac);
  return out;
}

std::uint64_t new_peer_id() {
  // The key is drawn once per process.
  static const SipKey key = [] {
    SipKey k{};
    (void)RAND_bytes(k.data(), static_cast<int>(k.size()));
    return k;
  }();
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  unsigned __int128 nanos = 0;
  if (ts.tv_sec >= 0)
    nanos = static_cast<unsigned __int128>(ts.tv_sec) * 1'000'000'000u + static_cast<unsigned>(ts.tv_nsec);
  auto pid = static_cast<std::uint32_t>(::getpid());
  std::array<std::uint8_t, 20> input{};
  for (std::size_t i = 0; i < 16; ++i) input[i] = static_cast<std::uint8_t>(nanos >> (8 * i));
  for (std::size_t i = 0; i < 4; ++i) input[16 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
  // Without the library's MAC (it is part of every OpenSSL 3), the same inputs go through a
  // plain mix seeded by the key.
  std::uint64_t v = 0;
  if (auto h = siphash13(key, input)) {
    v = *h;
  } else {
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < 8; ++i) seed = (seed << 8) | key[i];
    v = ov_model::splitmix_mix(seed ^ static_cast<std::uint64_t>(nanos) ^ (static_cast<std::uint64_t>(pid) << 32));
  }
  if (v == 0) v = 1;
  if (v == UINT64_MAX) v = UINT64_MAX - 1;
  return v;
}

std::string account_name() {
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc = 0;
  while ((rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 20))
    buf.resize(buf.size() * 2);
  if (rc == 0 && found && pw.pw_gecos) {
    std::string_view gecos(pw.pw_gecos);
    gecos = gecos.substr(0, gecos.find(','));
    std::string full = ov_model::utf8::lossy(gecos);
    std::string_view t = ov_model::utf8::trim(full);
    if (!t.empty()) return std::string(t);
  }
  if (auto u = env_text("USER")) return *u;
  if (auto u = env_text("USERNAME")) return *u;
  return "";
}

}  // namespace ov_app
