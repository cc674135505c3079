// A vector that holds its first N elements in place: the short tables of one update (its peers,
// keys and containers, a change's deps) then cost no allocation.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace ov_crdt::base {

// Keeps up to N elements in a buffer inside the object and moves them to one heap block once more
// are needed. p_ points at whichever storage is in use, so element access never has to choose.
// emplace_back and reserve go through grow, which moves the elements and then frees the old block;
// clear and release together bring the vector back to its in-place state. Indexing, front, back
// and pop_back check nothing, so the caller must know that the element exists.
template <class T, std::size_t N>
class SmallVec {
  static_assert(N > 0 && alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  SmallVec() = default;
  SmallVec(std::initializer_list<T> l) { assign(l.begin(), l.end()); }
  SmallVec(const SmallVec& o) { assign(o.begin(), o.end()); }
  SmallVec(SmallVec&& o) noexcept(std::is_nothrow_move_constructible_v<T>) { take(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept(std::is_nothrow_move_constructible_v<T>) {
    if (this != &o) {
      clear();
      release();
      take(o);
    }
    return *this;
  }
  SmallVec& operator=(std::initializer_list<T> l) {
    assign(l.begin(), l.end());
    return *this;
  }
  ~SmallVec() {
    clear();
    release();
  }

  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  std::size_t capacity() const { return cap_; }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T* begin() { return p_; }
  T* end() { return p_ + n_; }
  const T* begin() const { return p_; }
  const T* end() const { return p_ + n_; }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  T& front() { return p_[0]; }
  const T& front() const { return p_[0]; }
  T& back() { return p_[n_ - 1]; }
  const T& back() const { return p_[n_ - 1]; }

  void reserve(std::size_t n) {
    if (n > cap_) grow(n);
  }
  template <class... A>
  T& emplace_back(A&&... a) {
    if (n_ == cap_) {
      // the argument may be an element of this vector: make the new one before the old ones move
      T t(std::forward<A>(a)...);
      // A full vector of 4 grows to max(8, 5) = 8 slots, so repeated appends move elements only at
      // each doubling.
      grow(std::max<std::size_t>(2 * std::size_t{cap_}, std::size_t{n_} + 1));
      return *new (p_ + n_++) T(std::move(t));
    }
    return *new (p_ + n_++) T(std::forward<A>(a)...);
  }
  void push_back(const T& v) { emplace_back(v); }
  void push_back(T&& v) { emplace_back(std::move(v)); }
  void pop_back() { p_[--n_].~T(); }
  void clear() {
    std::destroy(p_, p_ + n_);
    n_ = 0;
  }
  // The old elements are destroyed before the new ones are copied, so the range must not lie in
  // this vector. It is walked twice, for its length and for the copy, which rules out single-pass
  // iterators.
  template <class It>
  void assign(It b, It e) {
    clear();
    reserve(static_cast<std::size_t>(std::distance(b, e)));
    for (; b != e; ++b) new (p_ + n_++) T(*b);
  }
  friend bool operator==(const SmallVec& a, const SmallVec& b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

 private:
  T* in_place() { return std::launder(reinterpret_cast<T*>(buf_)); }
  bool on_heap() const { return p_ != reinterpret_cast<const T*>(buf_); }
  void grow(std::size_t cap) {
    T* q = static_cast<T*>(::operator new(cap * sizeof(T)));
    std::uninitialized_move(p_, p_ + n_, q);
    std::destroy(p_, p_ + n_);
    release();
    p_ = q;
    cap_ = static_cast<std::uint32_t>(cap);
  }
  // Frees storage only: the elements must already be destroyed or moved out, and n_ is left for
  // the caller to set.
  void release() {
    if (on_heap()) ::operator delete(p_);
    p_ = in_place();
    cap_ = N;
  }
  // o's elements move here (its heap block is taken whole); o is left empty, in place
  void take(SmallVec& o) {
    // Taking the block keeps pointers to its elements valid. Elements held in place have to be
    // moved one by one and get new addresses.
    if (o.on_heap()) {
      p_ = o.p_;
      cap_ = o.cap_;
      n_ = o.n_;
      o.p_ = o.in_place();
      o.cap_ = N;
      o.n_ = 0;
      return;
    }
    std::uninitialized_move(o.p_, o.p_ + o.n_, p_);
    n_ = o.n_;
    o.clear();
  }

  T* p_ = in_place();
  std::uint32_t n_ = 0, cap_ = N;
  alignas(T) unsigned char buf_[N * sizeof(T)];
};

}  // namespace ov_crdt::base
