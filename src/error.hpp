// The one error type of the system, the Result alias every fallible function
// returns, the TRY propagation macro and panic() for violated invariants.
// Nothing here knows about Python; src/py/ converts an Error into the
// matching Python exception at the module boundary.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace error {

// Which Python exception an Error becomes (ValueError, NotImplementedError,
// KeyError, ReferenceError, IndexError, an OSError subclass, or for Python
// the exception that Python code raised, unchanged).
enum class Kind { Invalid, Unsupported, Missing, Stale, Index, Io, Python };

// Operating-system error kinds distinguished by the conversion to Python.
enum class OsKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    ConnectionAborted,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    TimedOut,
    Interrupted,
    OutOfMemory,
    Other,
};

// The payload of Kind::Io.
struct OsError {
    OsKind kind = OsKind::Other;
    int code = 0;  // errno, 0 when not from the operating system
    std::string text;
};

OsKind os_kind_of(int code);

struct Error {
    Kind kind = Kind::Invalid;
    // UTF-8; for Io the same as os.text; for Python only the context added
    // on the way out (empty when none), since the exception has its own text.
    std::string message;
    OsError os;
    // The exception object of Kind::Python. Created and released only by the
    // binding layer, with the interpreter lock held.
    std::shared_ptr<void> exception;

    static Error invalid(std::string_view m) { return {Kind::Invalid, std::string(m), {}, {}}; }
    static Error unsupported(std::string_view m) {
        return {Kind::Unsupported, std::string(m), {}, {}};
    }
    static Error missing(std::string_view m) { return {Kind::Missing, std::string(m), {}, {}}; }
    static Error stale(std::string_view m) { return {Kind::Stale, std::string(m), {}, {}}; }
    static Error index(std::string_view m) { return {Kind::Index, std::string(m), {}, {}}; }
    // An operating-system failure: the system's description of `code`,
    // then " (os error N)".
    static Error io(int code);
    static Error io(OsError os);
    // An exception raised by Python code, carried through code that returns
    // Result and raised again as the very same object.
    static Error python(std::shared_ptr<void> exception) {
        return {Kind::Python, {}, {}, std::move(exception)};
    }

    // Variant name and payload, e.g. Stale("XML node or document is no longer
    // live"); used only inside the text of an internal fault.
    std::string diagnostic() const;

    // The same error with `context` written in front of its message (and of
    // the operating-system text of an Io error), by the layer that knows
    // the context. A Python exception keeps its own text; the binding layer
    // adds the context to it as a note.
    Error with_context(std::string_view context) &&;
};

// What every fallible function returns: std::expected with the whole of its
// API (TRY, std::unexpected, value(), error(), and_then, ...), made a class
// of its own so that it can be [[nodiscard]]: a dropped error does not
// compile. Remember that `return {};` means success (with a default T).
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    using Base::operator=;
    // User-provided on purpose: a defaulted constructor makes `return {};`
    // zero the whole object (the error's room included) before constructing
    // it, a block clear on every successful return.
    Result() : Base() {}
    // From the plain std::expected that and_then, transform and friends
    // return (inheriting does not bring the base's own copy and move).
    Result(Base&& other) : Base(std::move(other)) {}
    Result(const Base& other) : Base(other) {}

    // The error, if any, with `context` in front of its message.
    Result context(std::string_view context) && {
        if (!this->has_value())
            return std::unexpected(std::move(this->error()).with_context(context));
        return std::move(*this);
    }
};

// Thrown by panic(); the binding layer turns it into the module's panic
// exception. Reserved for violated internal invariants, never for input.
struct Panic {
    std::string message;
};

[[noreturn]] void panic(std::string_view message);

// Unwraps a Result that cannot fail here; anything else is an internal fault.
template <class T>
T expect_ok(Result<T>&& r, std::string_view what) {
    if (!r) panic(std::string(what) + ": " + r.error().diagnostic());
    if constexpr (!std::is_void_v<T>) return std::move(*r);
}

}  // namespace error

using error::Error;
using error::panic;
using error::Result;

// Evaluates a Result expression; on failure returns its Error from the
// enclosing function, otherwise yields the value (void for Result<void>).
#define TRY(expr)                                                   \
    __extension__({                                                 \
        auto&& try_result_ = (expr);                                \
        if (!try_result_) [[unlikely]]                              \
            return std::unexpected(std::move(try_result_).error()); \
        std::move(try_result_).value();                             \
    })
