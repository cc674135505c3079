// Where Mesa keeps the shaders it compiled, for the benchmarks that run WebKitGTK under Xvfb.
//
// WebKit paints with Skia's GPU backend, here on Mesa's software GL (llvmpipe), which compiles every new
// shader with LLVM the first time it is used: tens to hundreds of milliseconds a shader, on WebKit's paint
// threads, while the frame waits. Mesa keeps what it compiled on disk, and a person's machine keeps that
// cache from one run of the program to the next; a benchmark that gave every run a fresh cache would time
// only a machine's very first run. So the benchmarks keep one cache of their own across runs (in the
// invoking user's cache folder, apart from the user's own), and `--cold-shaders` gives a run a fresh one
// to time the first run. Either way the output says which.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace ov_bench {

struct ShaderCache {
  std::filesystem::path dir;
  bool cold = false;        // a fresh cache asked for
  bool own = false;         // the folder was set by MESA_SHADER_CACHE_DIR before the run
  std::size_t files = 0;    // files in it before the run
  bool disabled = false;    // MESA_SHADER_CACHE_DISABLE set: Mesa keeps nothing
};

inline std::size_t files_under(const std::filesystem::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) ++n;
  return n;
}

/**
 * The invoking user's cache folder ($XDG_CACHE_HOME, else ~/.cache), read before the benchmark points
 * XDG_CACHE_HOME at a temporary folder of its own.
 */
inline std::filesystem::path user_cache_folder() {
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h) / ".cache";
  return std::filesystem::temp_directory_path();
}

/**
 * Points Mesa's shader cache (MESA_SHADER_CACHE_DIR, inherited by WebKit's processes) at the folder kept
 * across runs (`user_cache`/orvane-bench/mesa, or the folder MESA_SHADER_CACHE_DIR already names), or with
 * `cold` at `fresh` (a folder in the run's temporary home, emptied first). Call before the first WebKit
 * process starts.
 */
inline ShaderCache use_shader_cache(bool cold, const std::filesystem::path& fresh, const std::filesystem::path& user_cache) {
  ShaderCache c;
  c.cold = cold;
  c.disabled = std::getenv("MESA_SHADER_CACHE_DISABLE") && std::string(std::getenv("MESA_SHADER_CACHE_DISABLE")) != "false";
  std::error_code ec;
  if (cold) {
    c.dir = fresh;
    std::filesystem::remove_all(c.dir, ec);
  } else if (const char* set = std::getenv("MESA_SHADER_CACHE_DIR"); set && *set) {
    c.dir = set;
    c.own = true;
  } else {
    c.dir = user_cache / "orvane-bench" / "mesa";
  }
  std::filesystem::create_directories(c.dir, ec);
  c.files = files_under(c.dir);
  ::setenv("MESA_SHADER_CACHE_DIR", c.dir.c_str(), 1);
  return c;
}

/** One line for the output: which cache the run used and whether it was warm. */
inline std::string describe(const ShaderCache& c) {
  std::string where = c.dir.string();
  if (c.disabled) return "Mesa's shader cache: off (MESA_SHADER_CACHE_DISABLE is set): every shader compiled in this run";
  if (c.cold) return "Mesa's shader cache: cold (--cold-shaders: a fresh folder, " + where + ", removed afterwards), as on a machine's first run";
  std::string whose = c.own ? " (MESA_SHADER_CACHE_DIR)" : " (kept across the benchmark's runs; --cold-shaders for a fresh one)";
  if (c.files == 0) return "Mesa's shader cache: " + where + whose + ": empty at the start, so cold in this run (warm in the next)";
  return "Mesa's shader cache: " + where + whose + ": warm, " + std::to_string(c.files) + " files from earlier runs";
}

}  // namespace ov_bench
