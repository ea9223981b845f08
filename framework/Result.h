// Errors as values: Status for operations without a result, Result<T> for
// those with one. The error is a text fit for a log line.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace fw {

// A Status is a failure exactly when it holds a message, so failure("") is still a failure, only
// with an empty message.
class Status {
public:
    static Status ok() { return Status(); }
    static Status failure(std::string message) { return Status(std::move(message)); }

    bool isOk() const { return !message_.has_value(); }
    explicit operator bool() const { return isOk(); }
    // An ok Status returns one shared static empty string, so the reference stays valid after the
    // Status itself is gone.
    const std::string& message() const {
        static const std::string empty;
        return message_ ? *message_ : empty;
    }

private:
    Status() = default;
    explicit Status(std::string message) : message_(std::move(message)) {}
    std::optional<std::string> message_;
};

template <typename T>
class Result {
public:
    // Both constructors are implicit so that a function returning Result<T> can return either a T
    // or a Status directly.
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Status failure) : value_(std::move(failure)) {}  // NOLINT

    static Result failure(std::string message) { return Result(Status::failure(std::move(message))); }

    bool isOk() const { return std::holds_alternative<T>(value_); }
    explicit operator bool() const { return isOk(); }
    // value() and the operators use std::get, so reading the value of a failed Result throws
    // std::bad_variant_access; error() on an ok Result throws the same way.
    T& value() & { return std::get<T>(value_); }
    const T& value() const& { return std::get<T>(value_); }
    T&& value() && { return std::get<T>(std::move(value_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<Status>(value_).message(); }
    // An ok Result gives Status::ok(); a failed one gives a copy of its stored failure.
    Status status() const { return isOk() ? Status::ok() : std::get<Status>(value_); }

private:
    std::variant<T, Status> value_;
};

}  // namespace fw
