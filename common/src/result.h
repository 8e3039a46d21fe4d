// Result<T, E>: the value of a fallible operation or its error, with std::expected's names so it
// can become std::expected later. Errors are values: nothing in the project throws.
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace wox {

// The error side of a Result, spelled at the return site: `return Fail{"bad port"};`.
template <class E>
struct Fail {
  E error;
};
template <class E>
Fail(E) -> Fail<E>;
Fail(const char*)->Fail<const char*>;

template <class T, class E>
class [[nodiscard]] Result {
 public:
  // Implicit by design: `return value;` and `return Fail{...};` make a Result. clang-format
  // cannot lay out requires-clauses yet, hence the markers.
  // clang-format off
  Result(const T& value) : state_(std::in_place_index<0>, value) {}  // NOLINT
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  // The constraint excludes Result and T themselves, so copies and moves are never hidden.
  template <class U>
    requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::decay_t<U>, Result>) &&
             (!std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value)  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class F>
    requires std::is_constructible_v<E, F&&>
  Result(Fail<F> fail) : state_(std::in_place_index<1>, std::move(fail.error)) {}  // NOLINT
  // clang-format on

  bool has_value() const noexcept { return state_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(has_value());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(has_value());
    return std::move(*std::get_if<0>(&state_));
  }
  E& error() & {
    assert(!has_value());
    return *std::get_if<1>(&state_);
  }
  const E& error() const& {
    assert(!has_value());
    return *std::get_if<1>(&state_);
  }
  E&& error() && {
    assert(!has_value());
    return std::move(*std::get_if<1>(&state_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, E> state_;
};

// For operations that succeed with nothing to return.
struct Ok {};

// Overloaded lambdas for std::visit; a new alternative without a case does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace wox
