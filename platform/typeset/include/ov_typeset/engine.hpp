#pragma once
// The compiler: source and world in, a paged document or the diagnostics out.
#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

#include "ov_typeset/diagnostic.hpp"
#include "ov_typeset/document.hpp"
#include "ov_typeset/world.hpp"

namespace ov_typeset {

struct Failure {
  std::vector<Diagnostic> errors;
  std::vector<Diagnostic> warnings;
};

class Engine {  // caches only; one owner, one thread at a time
 public:
  Engine();
  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();
  std::expected<Document, Failure> compile(const World&);
  void evict(unsigned max_age);
  struct Stats {
    std::size_t entries = 0, bytes = 0;
    unsigned last_passes = 0;
  };
  Stats stats() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ov_typeset
