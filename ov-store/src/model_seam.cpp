#include "ov_store/model_seam.hpp"

#include <sys/random.h>

#include <chrono>
#include <cstdlib>

namespace ov_store {

namespace {

class SystemEnvInterim final : public Env {
 public:
  std::int64_t now_ms() const override {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : ms;
  }
  void fill_random(std::span<std::uint8_t> out) const override {
    std::size_t done = 0;
    while (done < out.size()) {
      ssize_t n = ::getrandom(out.data() + done, std::min<std::size_t>(256, out.size() - done), 0);
      if (n < 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
};

}  // namespace

EnvHandle system_env() { return std::make_shared<SystemEnvInterim>(); }

std::string new_id_text(const EnvHandle& env) {
  static constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::uint8_t rnd[16];
  env->fill_random(rnd);
  std::int64_t t = env->now_ms();
  std::uint64_t ms = t < 0 ? 0 : static_cast<std::uint64_t>(t) & ((1ULL << 48) - 1);
  std::string out(26, '0');
  for (int i = 9; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kCrockford[ms & 31];
    ms >>= 5;
  }
  // 80 random bits, 16 characters of 5 bits.
  unsigned __int128 r = 0;
  for (int i = 0; i < 10; ++i) r = (r << 8) | rnd[i];
  for (int i = 25; i >= 10; --i) {
    out[static_cast<std::size_t>(i)] = kCrockford[static_cast<unsigned>(r & 31)];
    r >>= 5;
  }
  return out;
}

}  // namespace ov_store
