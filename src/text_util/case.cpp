/*
 * Folds ASCII letters byte by byte to lower-case, upper-case and compare text without regard to
 * case, and upper-cases Unicode text through an ICU case map after an all-ASCII shortcut. The ICU
 * path first sizes its output to the input's length. When ICU reports the buffer too small, it
 * grows the buffer once to the length ICU asked for.
 */
#include "text_util/case.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "error.hpp"

namespace text_util {
namespace {

// Only A to Z change, so every byte of a multibyte UTF-8 sequence (0x80 and above) passes through
// untouched.
constexpr char fold_down(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char fold_up(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = fold_down(c);
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = fold_up(c);
    return out;
}

// Folding never changes a string's length, so strings of different sizes can be refused before any
// byte is compared.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold_down(a[i]) != fold_down(b[i])) return false;
    return true;
}

std::string unicode_upper(std::string_view text) {
    // Identifiers are mostly ASCII: no case map needed for them.
    if (std::all_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_upper(text);
    // Valid UTF-8 of a size ICU takes never fails to map, so a failure is an
    // internal fault, not something to hide by returning the input.
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale name asks ICU for the root locale; the unique_ptr closes the map on each
    // return.
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                             &ucasemap_close);
    if (U_FAILURE(status)) panic("case map unavailable");
    std::string out(text.size(), '\0');
    // Upper-casing can lengthen the text, since one letter may become two. The first call may then
    // overflow and report the length it needs, and the second call, given exactly that length, is
    // expected to fit.
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        int32_t length =
            ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                 text.data(), static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) panic("upper-casing failed");
        out.resize(static_cast<size_t>(length));
        return out;
    }
    // Reached only when the second call overflows as well.
    panic("upper-casing did not settle");
}

}  // namespace text_util
