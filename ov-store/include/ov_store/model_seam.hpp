#pragma once
// What the store takes from the document model: its error types, the clock and randomness
// interface, and the id generator. Everything of ov_model the store names goes through here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace ov_store {

// INTERIM until ov_model lands: minimal stand-ins with the same roles.
struct ModelError {
  std::string message;
  std::string text() const { return message; }
};
struct StyleError {
  std::string message;
  std::string text() const { return message; }
};

class Env {
 public:
  virtual ~Env() = default;
  virtual std::int64_t now_ms() const = 0;
  virtual void fill_random(std::span<std::uint8_t> out) const = 0;
};
using EnvHandle = std::shared_ptr<const Env>;
EnvHandle system_env();

// A new ULID text from the handle's clock and randomness.
std::string new_id_text(const EnvHandle& env);

}  // namespace ov_store
