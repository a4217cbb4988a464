/*
 * Validates OPC part names segment by segment, resolves an internal relationship target against
 * its source into a normalized part name, and maps between a source and the name of its
 * relationship part. part_uri splits a name on '/' and passes each segment to check_segment, which
 * checks bytes against the kAllowed table and vets percent escapes. resolve_target joins the
 * target to the source's folder, folds "." and "..", re-checks the result with part_uri and
 * refuses metadata through is_metadata, which relies on rels_source. Every function depends only
 * on its string arguments, and errors carry the whole offending name.
 */
#include "package/part_name.hpp"

#include "text_util/case.hpp"

#include <array>
#include <vector>

namespace package {
namespace {

constexpr std::string_view kSafePunctuation = "-._~!$&'()*+,;=@";

// Built at compile time: ASCII letters, digits and kSafePunctuation map to true, and every other
// byte maps to false, including '%', '/' and all bytes at or above 0x80. Those bytes fall through
// to the escape or refusal paths in check_segment.
constexpr std::array<bool, 256> kAllowed = [] {
    std::array<bool, 256> table{};
    for (size_t c = 'a'; c <= 'z'; ++c) table[c] = true;
    for (size_t c = 'A'; c <= 'Z'; ++c) table[c] = true;
    for (size_t c = '0'; c <= '9'; ++c) table[c] = true;
    for (char c : kSafePunctuation) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

// Gives the digit value of a hex character in either case, or -1; check_segment treats -1 as a
// missing or malformed escape digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_alnum(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Escapes that would give one name a second spelling (unreserved
// characters), smuggle a separator, or hide a control character.
bool unsafe_escape(int value) {
    // The value is the byte spelled by two hex digits, 0 to 255. "%2F" gives 47 ('/') and is
    // refused; "%41" gives 'A', which the segment could hold literally, so it is refused as a
    // second spelling.
    return is_alnum(value) || value == '-' || value == '.' || value == '/' || value == '\\' ||
           value == '_' || value == '~' || value < 0x20 || value == 0x7F;
}

// Appends the full name, not just the failing segment, so every error quotes the whole part name.
Error named(std::string_view message, std::string_view name) {
    std::string text(message);
    text.append(name);
    return Error::invalid(std::move(text));
}

// Refuses an empty segment, which comes from "//" in a name, and a segment ending in '.', which
// also covers "." and "..". Each byte is either allowed by the table or starts a three-byte
// percent escape; anything else is refused.
Result<void> check_segment(std::string_view name, std::string_view segment) {
    if (segment.empty() || segment.back() == '.')
        return std::unexpected(named("Unsafe OPC part URI: ", name));
    for (size_t i = 0; i < segment.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(segment[i]);
        if (kAllowed[c]) continue;
        if (c == '%') {
            // Bounds are checked before each digit is read, so "%4" at the end of a segment gives
            // low = -1 and is reported as an invalid escape.
            int high = i + 1 < segment.size() ? hex_value(segment[i + 1]) : -1;
            int low = i + 2 < segment.size() ? hex_value(segment[i + 2]) : -1;
            if (high < 0 || low < 0)
                return std::unexpected(named("Invalid percent escape in OPC part URI: ", name));
            // "%20" gives 2*16+0 = 32, a space, which passes; "%2e" gives 46 ('.') and is refused.
            if (unsafe_escape(high * 16 + low))
                return std::unexpected(
                    named("Unsafe/equivalent percent escape in OPC part URI: ", name));
            // Skips the two hex digits; the loop's own increment then moves past them.
            i += 2;
            continue;
        }
        return std::unexpected(named("Unsafe character in OPC part URI: ", name));
    }
    return {};
}

}  // namespace

Error zip_error(std::string_view description) {
    std::string text(kZipContext);
    text.append(description);
    return Error::invalid(std::move(text));
}

// The content-types name is accepted as it stands, although '[' and ']' are not in the table.
// Otherwise the name must have at least two characters, start with '/' and not end with '/', so
// "/" alone is refused.
Result<void> part_uri(std::string_view name) {
    if (name == kContentTypesName) return {};
    if (name.size() < 2 || name.front() != '/' || name.back() == '/')
        return std::unexpected(named("Invalid OPC part URI: ", name));
    std::string_view rest = name.substr(1);
    while (true) {
        size_t slash = rest.find('/');
        // For the last segment, slash is npos and substr returns the rest of the name.
        TRY(check_segment(name, rest.substr(0, slash)));
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return {};
}

Result<std::string> resolve_target(std::string_view source, std::string_view target) {
    // Drops any fragment, then refuses a query, a backslash, a network path ("//…") or a colon in
    // the first segment. For example, "http:x" is refused, while "a/b:c" passes this check.
    std::string_view t = target.substr(0, target.find('#'));
    std::string_view head = t.substr(0, t.find('/'));
    if (t.find('?') != std::string_view::npos || t.find('\\') != std::string_view::npos ||
        t.starts_with("//") || head.find(':') != std::string_view::npos) {
        std::string text = "Unsafe internal relationship target: ";
        text.append(target);
        return std::unexpected(Error::invalid(std::move(text)));
    }
    std::string path;
    // An absolute target is used as written. A relative one is appended to the source's folder:
    // source "/word/document.xml" with target "media/a.png" gives "/word/media/a.png", and source
    // "/" gives "/" plus the target.
    if (t.starts_with('/')) {
        path = t;
    } else {
        size_t last = source.rfind('/');
        path.assign(source.substr(0, last == std::string_view::npos ? 0 : last));
        path.push_back('/');
        path.append(t);
    }
    std::vector<std::string_view> kept;
    std::string_view rest(path);
    rest.remove_prefix(1);  // the empty piece before the leading "/"
    while (true) {
        size_t slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        // Source "/word/document.xml" with target "../docProps/app.xml" yields the pieces word,
        // .., docProps, app.xml, and the kept pieces give "/docProps/app.xml". Empty pieces, as
        // from "a//b", are kept and later fail part_uri.
        if (piece == "..") {
            if (kept.empty())
                return std::unexpected(
                    Error::invalid("Relationship target escapes the package root"));
            kept.pop_back();
        } else if (piece != ".") {
            kept.push_back(piece);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string resolved;
    for (std::string_view segment : kept) {
        resolved.push_back('/');
        resolved.append(segment);
    }
    // When every piece cancels out, the result is "/", which part_uri then refuses because it is
    // shorter than two characters.
    if (kept.empty()) resolved = "/";
    // The joined path is checked again as a whole, so escapes and characters in the target meet
    // the same rules as stored names.
    TRY(part_uri(resolved));
    if (is_metadata(resolved))
        return std::unexpected(
            Error::invalid("Internal relationships cannot target package metadata"));
    return resolved;
}

// The package root maps to kPackageRelsName. Otherwise "/word/document.xml" becomes
// "/word/_rels/document.xml.rels".
Result<std::string> rels_uri(std::string_view source) {
    if (source == "/") return std::string(kPackageRelsName);
    TRY(part_uri(source));
    size_t last = source.rfind('/');
    std::string out(source.substr(0, last));
    out.append("/_rels/");
    out.append(source.substr(last + 1));
    out.append(".rels");
    return out;
}

// Reverses rels_uri, matching "_rels" and ".rels" without regard to case. For example,
// "/word/_RELS/doc.xml.Rels" gives "/word/doc.xml". A name whose only slash is the leading one,
// such as "/x.rels", gives none.
std::optional<std::string> rels_source(std::string_view name) {
    if (text_util::ascii_iequals(name, kPackageRelsName)) return std::string("/");
    size_t i = name.rfind('/');
    if (i == std::string_view::npos || i == 0) return std::nullopt;
    std::string_view folder = name.substr(0, i), file = name.substr(i + 1);
    constexpr std::string_view kRels = "/_rels", kExtension = ".rels";
    if (folder.size() < kRels.size() ||
        !text_util::ascii_iequals(folder.substr(folder.size() - kRels.size()), kRels))
        return std::nullopt;
    if (file.size() < kExtension.size() ||
        !text_util::ascii_iequals(file.substr(file.size() - kExtension.size()), kExtension))
        return std::nullopt;
    std::string out(folder.substr(0, folder.size() - kRels.size()));
    out.push_back('/');
    out.append(file.substr(0, file.size() - kExtension.size()));
    return out;
}

// Comparison with the content-types name is exact, while relationship parts are recognized
// case-insensitively through rels_source.
bool is_metadata(std::string_view name) {
    return name == kContentTypesName || rels_source(name).has_value();
}

}  // namespace package
