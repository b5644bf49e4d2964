// The one error type of the network core. Every fallible core operation returns
// Result<T>; callers outside the core usually turn the error into text() at once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"
#include "netcore/choice.hpp"

namespace netcore {

// The JSON library, under the name the core has always used for it.
namespace json = ::json;

// An operating-system or file error. Errors that the system reports by number
// keep it, and their text ends with " (os error N)"; errors of our own carry
// only a text.
struct IoError {
  std::optional<int> os_code;
  std::string message;  // the whole user-facing text
  std::optional<std::string> cause;

  static IoError from_errno(int code);
  static IoError other(std::string text);

  const std::string& text() const { return message; }
  std::string debug() const;
  bool operator==(const IoError&) const = default;
};

// A JSON reading or writing failure; the message already holds the position
// where the text reader stopped.
using JsonError = json::Error;

class CoreError {
 public:
  struct Invalid {
    std::string text;
    bool operator==(const Invalid&) const = default;
  };
  struct Unsupported {
    std::string text;
    bool operator==(const Unsupported&) const = default;
  };
  struct PermissionDenied {
    bool operator==(const PermissionDenied&) const = default;
  };
  struct CommandFailed {
    std::string cmd;
    std::optional<std::int32_t> code;
    // `stderr` is a macro of <cstdio>, hence the longer name.
    std::string stderr_text;
    bool operator==(const CommandFailed&) const = default;
  };
  struct Decrypt {
    bool operator==(const Decrypt&) const = default;
  };
  struct AdapterNotFound {
    std::string name;
    bool operator==(const AdapterNotFound&) const = default;
  };
  struct Io {
    IoError error;
    bool operator==(const Io&) const = default;
  };
  struct Json {
    JsonError error;
    bool operator==(const Json&) const = default;
  };

  using Kind =
      Choice<Invalid, Unsupported, PermissionDenied, CommandFailed, Decrypt, AdapterNotFound, Io, Json>;

  CoreError(Kind kind) : kind_(std::move(kind)) {}  // NOLINT(google-explicit-constructor)
  // A failed JSON read or write passes on as it is.
  CoreError(JsonError error) : kind_(Json{std::move(error)}) {}  // NOLINT(google-explicit-constructor)

  static CoreError invalid(std::string text) { return {Invalid{std::move(text)}}; }
  static CoreError unsupported(std::string text) { return {Unsupported{std::move(text)}}; }
  static CoreError permission_denied() { return {PermissionDenied{}}; }
  static CoreError command_failed(std::string cmd, std::optional<std::int32_t> code,
                                  std::string stderr_text) {
    return {CommandFailed{std::move(cmd), code, std::move(stderr_text)}};
  }
  static CoreError decrypt() { return {Decrypt{}}; }
  static CoreError adapter_not_found(std::string name) {
    return {AdapterNotFound{std::move(name)}};
  }
  static CoreError io(IoError error) { return {Io{std::move(error)}}; }
  static CoreError io_errno(int code) { return io(IoError::from_errno(code)); }
  static CoreError io_other(std::string text) { return io(IoError::other(std::move(text))); }
  static CoreError json(std::string message) { return JsonError{std::move(message)}; }

  const Kind& kind() const { return kind_; }
  template <class V>
  bool is() const {
    return kind_.is<V>();
  }
  template <class V>
  const V* get() const {
    return kind_.get<V>();
  }

  // The Spanish user-facing text: what the page, the history and the worker show.
  std::string text() const;
  // A structural rendering for inspecting an error value; never shown to users.
  std::string debug() const;
  // The underlying cause named by a wrapped I/O or JSON error.
  std::optional<std::string> cause() const;

  bool operator==(const CoreError&) const = default;

 private:
  Kind kind_;
};

template <class T>
using Result = std::expected<T, CoreError>;

// `code` in its debug form: "Some(1)", "Some(-1)" or "None".
std::string debug_code(std::optional<std::int32_t> code);
// A text between double quotation marks with quotes, backslashes and control
// characters escaped.
using json::debug_quote;

}  // namespace netcore
