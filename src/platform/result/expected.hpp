// A value-or-error result, for operations that report failure without exceptions.
//
// A small stand-in for std::expected: g++ 12 has it, but clang 14 (which builds the
// fuzz targets) cannot use libstdc++'s, so the project carries its own with the same
// spelling for the parts it uses.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Builds the error side of a result: `return platform::unexpected(msg);`
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class Expected;

namespace detail {

template <class R>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<Expected<T, E>> : std::true_type {};

// and_then: the next step's result on a value, the error carried over otherwise.
template <class Self, class F, class... Value>
auto and_then(Self&& self, F&& f) {
  using R = std::remove_cvref_t<std::invoke_result_t<F, Value...>>;
  static_assert(is_expected<R>::value, "and_then needs a function that returns an Expected");
  static_assert(
      std::is_same_v<typename R::error_type, typename std::remove_cvref_t<Self>::error_type>,
      "and_then keeps the error type");
  if (!self.has_value()) return R(Unexpected(std::forward<Self>(self).error()));
  if constexpr (sizeof...(Value) == 0) {
    return std::invoke(std::forward<F>(f));
  } else {
    return std::invoke(std::forward<F>(f), std::forward<Self>(self).value());
  }
}

}  // namespace detail

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  template <class U = T>
  requires std::is_constructible_v<T, U&&> &&(!std::is_same_v<std::remove_cvref_t<U>, Expected>)&&(
      !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)Expected(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  requires std::is_constructible_v<E, G> Expected(Unexpected<G> error)
      : state_(std::in_place_index<1>, std::move(error).error()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

  // f(value) when there is a value (f returns an Expected with this error type), else this
  // error.
  template <class F>
  auto and_then(F&& f) & {
    return detail::and_then<Expected&, F, T&>(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) const& {
    return detail::and_then<const Expected&, F, const T&>(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) && {
    return detail::and_then<Expected, F, T&&>(std::move(*this), std::forward<F>(f));
  }

  // The same value, or the error f(error) makes of this one: a lower layer's error
  // wrapped in one line.
  template <class F>
  auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Expected<T, G>(value());
    return Expected<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), error())));
  }
  template <class F>
  auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Expected<T, G>(std::move(*this).value());
    return Expected<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), std::move(*this).error())));
  }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  requires std::is_constructible_v<E, G> Expected(Unexpected<G> error)
      : error_(std::in_place, std::move(error).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {}

  E& error() & { return *error_; }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

  // f() when this succeeded (f returns an Expected with this error type), else this error.
  template <class F>
  auto and_then(F&& f) & {
    return detail::and_then<Expected&, F>(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) const& {
    return detail::and_then<const Expected&, F>(*this, std::forward<F>(f));
  }
  template <class F>
  auto and_then(F&& f) && {
    return detail::and_then<Expected, F>(std::move(*this), std::forward<F>(f));
  }

  // Success, or the error f(error) makes of this one.
  template <class F>
  auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Expected<void, G>();
    return Expected<void, G>(Unexpected<G>(std::invoke(std::forward<F>(f), error())));
  }
  template <class F>
  auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Expected<void, G>();
    return Expected<void, G>(
        Unexpected<G>(std::invoke(std::forward<F>(f), std::move(*this).error())));
  }

 private:
  std::optional<E> error_;
};

}  // namespace platform
