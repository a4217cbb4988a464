/*
 * Implements the out-of-line parts of the error type: mapping errno values to OsKind, building Io
 * errors from a code, the diagnostic text used inside internal faults, prefixing context, and
 * throwing Panic. Error::io(int) builds an OsError carrying the system's text, and io(OsError)
 * copies that text into message so the two agree; with_context keeps them in step by prefixing
 * both.
 */
#include "error.hpp"

#include <cerrno>
#include <cstring>

#include "text_util/quote.hpp"

namespace error {

// Codes not listed map to Other; EPERM and EACCES both become PermissionDenied.
OsKind os_kind_of(int code) {
    switch (code) {
        case ENOENT:
            return OsKind::NotFound;
        case EPERM:
        case EACCES:
            return OsKind::PermissionDenied;
        case ECONNREFUSED:
            return OsKind::ConnectionRefused;
        case ECONNRESET:
            return OsKind::ConnectionReset;
        case ECONNABORTED:
            return OsKind::ConnectionAborted;
        case EPIPE:
            return OsKind::BrokenPipe;
        case EEXIST:
            return OsKind::AlreadyExists;
        case EAGAIN:
            // Where EWOULDBLOCK has the same value as EAGAIN, both land here.
            return OsKind::WouldBlock;
        case ENOTDIR:
            return OsKind::NotADirectory;
        case EISDIR:
            return OsKind::IsADirectory;
        case ETIMEDOUT:
            return OsKind::TimedOut;
        case EINTR:
            return OsKind::Interrupted;
        case ENOMEM:
            return OsKind::OutOfMemory;
        default:
            return OsKind::Other;
    }
}

Error Error::io(int code) {
    char buffer[256];
    // GNU strerror_r returns a pointer that may or may not be `buffer`.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    // The text is the system description followed by the code, e.g. "<description> (os error N)"
    // for code N.
    OsError os{os_kind_of(code), code,
               std::string(text) + " (os error " + std::to_string(code) + ")"};
    return io(std::move(os));
}

Error Error::io(OsError os) {
    std::string message = os.text;
    // message is copied from os.text before os is moved into the error.
    return {Kind::Io, std::move(message), std::move(os), {}};
}

namespace {

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::Invalid:
            return "Invalid";
        case Kind::Unsupported:
            return "Unsupported";
        case Kind::Missing:
            return "Missing";
        case Kind::Stale:
            return "Stale";
        case Kind::Index:
            return "Index";
        case Kind::Io:
            return "Io";
        case Kind::Python:
            return "Python";
    }
    // Reached only for a value outside the enumerators, since each Kind has its own case.
    return "Unknown";
}

}  // namespace

std::string Error::diagnostic() const {
    std::string out = kind_name(kind);
    out += '(';
    // Io errors with a nonzero code show the OS payload instead of the message, as Io(Os { code:
    // N, message: "..." }); other kinds, and Io with code 0, show the quoted message.
    if (kind == Kind::Io && os.code != 0)
        out += "Os { code: " + std::to_string(os.code) +
               ", message: " + text_util::quoted(os.text, text_util::QuoteStyle::Bytes) + " }";
    else
        out += text_util::quoted(message, text_util::QuoteStyle::Bytes);
    out += ')';
    return out;
}

Error Error::with_context(std::string_view context) && {
    // The context is inserted exactly as given, so the caller supplies any separator such as ": ".
    message.insert(0, context);
    if (kind == Kind::Io) os.text.insert(0, context);
    return std::move(*this);
}

// Throws rather than aborting so the binding layer can catch Panic and raise its own exception.
void panic(std::string_view message) { throw Panic{std::string(message)}; }

}  // namespace error
