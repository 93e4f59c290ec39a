// The one error type of every command, and Result<T>, the value-or-error
// that every fallible function of the core returns.
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace keyloft {

class AppError {
 public:
  enum class Kind {
    Locked,
    InvalidPassphrase,
    UnsupportedBundle,
    NotFound,
    Database,
    Io,
    Json,
    Crypto,
    Message,
  };

  static AppError locked() { return AppError(Kind::Locked, {}); }
  static AppError invalid_passphrase() { return AppError(Kind::InvalidPassphrase, {}); }
  static AppError unsupported_bundle() { return AppError(Kind::UnsupportedBundle, {}); }
  // `what` names the missing thing: "project", "env file", ...
  static AppError not_found(std::string what) { return AppError(Kind::NotFound, std::move(what)); }
  // `description` is SQLite's message, or the access layer's own text.
  static AppError database(std::string description) {
    return AppError(Kind::Database, std::move(description));
  }
  // `description` is the system's text with " (os error N)", or the failure's own text.
  static AppError io(std::string description) { return AppError(Kind::Io, std::move(description)); }
  static AppError json(std::string description) { return AppError(Kind::Json, std::move(description)); }
  static AppError crypto() { return AppError(Kind::Crypto, {}); }
  static AppError message(std::string text) { return AppError(Kind::Message, std::move(text)); }

  Kind kind() const { return kind_; }
  // The carried text (empty for variants that carry nothing).
  const std::string& payload() const { return payload_; }

  // The text the user reads.
  std::string display() const;
  // Variant name with its payload in parentheses: `Message("...")`.
  std::string diagnostic() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  std::string payload_;
};

// Appends the display text of `error` to `sink`.
void display_app_error(const AppError& error, std::string& sink);
// The display text as a new string.
std::string app_error_text(const AppError& error);

// Holds either a value or an AppError.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}         // NOLINT: implicit by design
  Result(AppError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const AppError& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  AppError&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, AppError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(AppError error) : error_(std::move(error)), failed_(true) {}  // NOLINT: implicit by design

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const AppError& error() const& {
    assert(failed_);
    return error_;
  }
  AppError&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  AppError error_ = AppError::message({});
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace keyloft

#define KL_CONCAT_INNER(a, b) a##b
#define KL_CONCAT(a, b) KL_CONCAT_INNER(a, b)

// Returns the error of a failed Result from the enclosing function.
#define KL_TRY(expr)                                                    \
  do {                                                                  \
    auto kl_try_result_ = (expr);                                       \
    if (!kl_try_result_.ok()) return std::move(kl_try_result_).error(); \
  } while (0)

// `KL_ASSIGN_OR_RETURN(auto x, f());` declares x from a successful Result,
// or returns the error from the enclosing function.
#define KL_ASSIGN_OR_RETURN(lhs, expr) KL_ASSIGN_OR_RETURN_IMPL(KL_CONCAT(kl_result_, __LINE__), lhs, expr)
#define KL_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return std::move(tmp).error();  \
  lhs = std::move(tmp).value()
