// Result<T>: std::expected where the library has it, else a small shim with the same members.
#pragma once
#include <string>
#include <utility>
#include <variant>
#include <version>

#include "ov_crdt/types.hpp"

#if defined(__cpp_lib_expected)
#include <expected>
namespace ov_crdt {
template <class T> using Result = std::expected<T, Error>;
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
}  // namespace ov_crdt
#else
namespace ov_crdt {
// Wrapping the error in its own type lets a return of fail(e) select the failure constructor, even
// when T could itself be built from an Error.
struct Unexpected { Error error; };
inline Unexpected fail(Error e) { return Unexpected{std::move(e)}; }

template <class T> class Result {
 public:
  Result(const T& v) : v_(std::in_place_index<0>, v) {}
  Result(T&& v) : v_(std::in_place_index<0>, std::move(v)) {}
  // Builds T in place from anything that can construct it, explicit constructors included.
  // Unexpected and Result are excluded so that a failure, or a copy of a non-const Result, goes to
  // its own constructor and is not tried as a value.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Unexpected> && !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& u) : v_(std::in_place_index<0>, T(std::forward<U>(u))) {}
  Result(Unexpected u) : v_(std::in_place_index<1>, std::move(u.error)) {}
  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  // Throws std::bad_variant_access when a value is held, so test the result first.
  const Error& error() const { return std::get<1>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
 private:
  // Index 0 is the value and index 1 the error; access by index stays unambiguous even if T is
  // Error.
  std::variant<T, Error> v_;
};

template <> class Result<void> {
 public:
  Result() = default;
  Result(Unexpected u) : err_(std::move(u.error)), ok_(false) {}
  bool has_value() const { return ok_; }
  explicit operator bool() const { return ok_; }
  void value() const {}
  void operator*() const {}
  const Error& error() const { return err_; }
 private:
  // Meaningful only while ok_ is false; on success it is just a value-initialised Error.
  Error err_{};
  bool ok_ = true;
};
}  // namespace ov_crdt
#endif
