// Errors as values: Status for operations without a result, Result<T> for
// those with one. A failure has a kind, which callers compare against, and a
// message fit for a log line. Both are [[nodiscard]]: a failure is handled or
// passed on, never dropped.
//
// KR_TRY(expr) passes the failure of a Status or Result on to the caller of
// the enclosing function (which returns a Status or a Result); KR_TRY_ASSIGN
// does the same and otherwise moves the value into a declaration:
//
//     fw::Result<Config> load(const std::string& path) {
//         KR_TRY_ASSIGN(std::string text, readText(path));
//         KR_TRY(validate(text));
//         return parse(text);
//     }
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace fw {

// What went wrong, in the terms a caller acts on.
enum class ErrorKind {
    Failed,    // anything else
    Io,        // a file or stream could not be read or written
    NoSpace,   // the device is out of storage
    NotFound,  // a file, entry or resource that is not there
    Invalid,   // input that does not parse or is out of range
    Unsafe,    // input refused because it could reach outside its place
    Network,   // a connection, a transfer or an HTTP status
    Crypto,    // a digest, cipher or signature operation
};

const char* errorKindName(ErrorKind kind);

// The kind of a failed file operation from its errno value: NoSpace for a
// full device or quota, NotFound for a missing file, Io for the rest.
ErrorKind ioErrorKind(int error);

class [[nodiscard]] Status {
  public:
    static Status ok() { return Status(); }
    static Status failure(std::string message) {
        return failure(ErrorKind::Failed, std::move(message));
    }
    static Status failure(ErrorKind kind, std::string message) {
        return Status(Error{kind, std::move(message)});
    }

    bool isOk() const { return !error_.has_value(); }
    explicit operator bool() const { return isOk(); }
    // Failed for a success; meaningful on failures only.
    ErrorKind kind() const { return error_ ? error_->kind : ErrorKind::Failed; }
    const std::string& message() const {
        static const std::string empty;
        return error_ ? error_->message : empty;
    }
    // Itself, so that KR_TRY reads alike for Status and Result.
    const Status& status() const { return *this; }
    // Drops the status on purpose, where the failure was already logged or
    // changes nothing for the caller. Greppable, unlike a cast to void.
    void ignore() const {}

  private:
    struct Error {
        ErrorKind kind;
        std::string message;
    };
    Status() = default;
    explicit Status(Error error) : error_(std::move(error)) {}
    std::optional<Error> error_;
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}           // NOLINT: implicit by design
    Result(Status failure) : value_(std::move(failure)) {}  // NOLINT

    static Result failure(std::string message) {
        return Result(Status::failure(std::move(message)));
    }
    static Result failure(ErrorKind kind, std::string message) {
        return Result(Status::failure(kind, std::move(message)));
    }

    bool isOk() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return isOk(); }
    T& value() & { return std::get<T>(value_); }
    const T& value() const& { return std::get<T>(value_); }
    T&& value() && { return std::get<T>(std::move(value_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<Status>(value_).message(); }
    ErrorKind kind() const { return isOk() ? ErrorKind::Failed : std::get<Status>(value_).kind(); }
    Status status() const { return isOk() ? Status::ok() : std::get<Status>(value_); }

  private:
    std::variant<T, Status> value_;
};

}  // namespace fw

#define KR_TRY_CONCAT_INNER(a, b) a##b
#define KR_TRY_CONCAT(a, b) KR_TRY_CONCAT_INNER(a, b)

#define KR_TRY(expr)                                                  \
    do {                                                              \
        if (auto&& kr_try_result_ = (expr); !kr_try_result_.isOk()) { \
            return kr_try_result_.status();                           \
        }                                                             \
    } while (false)

#define KR_TRY_ASSIGN(declaration, expr) \
    KR_TRY_ASSIGN_IMPL(KR_TRY_CONCAT(kr_try_value_, __LINE__), declaration, expr)
// `tmp` is a name and `declaration` a declaration: neither can be put in
// parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KR_TRY_ASSIGN_IMPL(tmp, declaration, expr) \
    auto tmp = (expr);                             \
    if (!tmp.isOk()) return tmp.status();          \
    declaration = std::move(tmp).value()
// NOLINTEND(bugprone-macro-parentheses)
