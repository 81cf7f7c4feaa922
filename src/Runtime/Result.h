/*
 * Carries the outcome of an operation as a value, so that a failure travels through ordinary
 * returns. An Error is told apart by its domain and code, while a Result holds either the value or
 * the Error. Callers test ok() first and then read value() or error(), since only the matching
 * side is there to be read.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace wistrel {

// A failure as a value: where it came from, which case, and a description fit
// to show a user. A description never carries a credential.
class Error {
public:
    Error(std::string domain, int code, std::string description)
        : domain_(std::move(domain)), code_(code), description_(std::move(description)) {}

    const std::string& domain() const { return domain_; }
    int code() const { return code_; }
    const std::string& description() const { return description_; }

    // Leaves the description out, so rewording a message does not change which case it is;
    // operator== compares all three.
    bool is(const std::string& domain, int code) const { return domain_ == domain && code_ == code; }
    bool isCancelled() const { return is(kRuntimeDomain, kCancelled); }

    static Error cancelled() { return Error(kRuntimeDomain, kCancelled, "The operation was cancelled."); }
    static Error abandoned() {
        return Error(kRuntimeDomain, kAbandoned, "The operation ended without an answer.");
    }

    static constexpr const char* kRuntimeDomain = "runtime";
    static constexpr int kCancelled = 1;
    static constexpr int kAbandoned = 2;

    friend bool operator==(const Error& a, const Error& b) {
        return a.domain_ == b.domain_ && a.code_ == b.code_ && a.description_ == b.description_;
    }

private:
    std::string domain_;
    int code_;
    std::string description_;
};

// A value or the Error that took its place.
template <class T>
class [[nodiscard]] Result {
public:
    // Both constructors are implicit, so a function can return a plain value or an Error. The
    // index picks the alternative by position, which is what ok() tests.
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    // On a success std::get throws std::bad_variant_access, as value() does on a failure.
    const Error& error() const { return std::get<1>(state_); }

    T valueOr(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    // Error has no default constructor, so a success needs this placeholder; failed_ alone decides
    // ok().
    Error error_{"", 0, ""};
    bool failed_ = false;
};

}  // namespace wistrel
