/*
 * Result holds either a T or an Error in one variant, with index 0 for the value and index 1 for
 * the error. Result<void> holds only an optional error. Callers test ok() or bool before reading
 * value() or error(). context adds an outer sentence only on failure.
 */
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.hpp"

namespace vadm {

// The value of a fallible operation, or the error chain that says why there is none.
template <class T>
class [[nodiscard]] Result {
  public:
    // Error and Result itself are excluded, so an Error always selects the error constructor and
    // copying or moving a Result is never taken as building a T from it.
    template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
        (!std::is_same_v<std::decay_t<U>, Error>)&&(!std::is_same_v<std::decay_t<U>, Result>)
            Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Calling this on an error throws std::bad_variant_access from std::get.
    [[nodiscard]] T& value() & { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

    // Requires !ok(): std::get throws on a value.
    [[nodiscard]] const Error& error() const& { return std::get<1>(state_); }
    [[nodiscard]] Error&& error() && { return std::get<1>(std::move(state_)); }

    // Adds an outer sentence to an error; a value passes unchanged.
    [[nodiscard]] Result context(std::string outer) && {
        if (!ok()) {
            return std::move(*this).error().context(std::move(outer));
        }
        return std::move(*this);
    }

  private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }

    // Requires !ok(); the optional is read without a check.
    [[nodiscard]] const Error& error() const& { return *error_; }
    [[nodiscard]] Error&& error() && { return std::move(*error_); }

    [[nodiscard]] Result context(std::string outer) && {
        if (error_) {
            return std::move(*error_).context(std::move(outer));
        }
        return {};
    }

  private:
    std::optional<Error> error_;
};

}  // namespace vadm
