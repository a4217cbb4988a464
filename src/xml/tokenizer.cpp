// Tokenizer and attribute reader over one NUL-terminated checked buffer.
// Every hot loop classifies bytes through kClass; the terminating NUL is in
// each stop class, so no loop tests for the end separately.
#include "xml/tokenizer.hpp"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_util/case.hpp"
#include "text_util/utf8.hpp"

namespace xml {
namespace {

// Splits one NUL-terminated buffer into tokens and reads the attributes of start tags.
// `Tokenizer::next` starts at the cursor `p_`. It returns text or a reference itself, and sends
// markup through `markup` to the readers for close tags, `<!` constructs, instructions and start
// tags; each moves `p_` past what it read. Start tags push their name onto `open_` and close tags
// pop it, so end tags must come in matching order. With `read_attributes_` set, `plain_tag` reads
// a simple tag's attributes into `attributes_` in the same pass. `AttributeReader` walks a tag's
// text pair by pair and rejects duplicate names, and `normalize_attribute` rewrites values that
// hold whitespace controls or references.
enum : uint8_t {
    kTextStop = 1,     // NUL < & \r ]   (text: end of a piece, or worth a look)
    kTagStop = 2,      // NUL > " '      (start tag: end, or a quoted value)
    kSpace = 4,        // space TAB LF CR
    kNameStop = 8,     // NUL space TAB LF CR > / " ' < =  (end of a name in a plain tag)
    kNormalize = 16,   // & TAB LF CR  (attribute value: changed by normalisation)
    kQuote = 32,       // " '  (attribute name: see RawAttribute::odd)
    kLess = 64,        // <    (attribute value: see RawAttribute::odd)
    kValueStop = 128,  // NUL " ' < & TAB LF CR  (attribute value: worth a look)
};

// Builds the class table at compile time; a byte can carry several bits, for example `\r` is a
// text stop, space, name stop, normalise byte and value stop at once.
constexpr std::array<uint8_t, 256> make_classes() {
    std::array<uint8_t, 256> t{};
    for (char c : {'\0', '<', '&', '\r', ']'}) t[static_cast<unsigned char>(c)] |= kTextStop;
    for (char c : {'\0', '>', '"', '\''}) t[static_cast<unsigned char>(c)] |= kTagStop;
    for (char c : {' ', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] |= kSpace;
    for (char c : {'&', '\t', '\n', '\r'}) t[static_cast<unsigned char>(c)] |= kNormalize;
    t[static_cast<unsigned char>('"')] |= kQuote;
    t[static_cast<unsigned char>('\'')] |= kQuote;
    t[static_cast<unsigned char>('<')] |= kLess;
    for (char c : {'\0', ' ', '\t', '\n', '\r', '>', '/', '"', '\'', '<', '='})
        t[static_cast<unsigned char>(c)] |= kNameStop;
    for (char c : {'\0', '"', '\'', '<', '&', '\t', '\n', '\r'})
        t[static_cast<unsigned char>(c)] |= kValueStop;
    return t;
}
constexpr std::array<uint8_t, 256> kClass = make_classes();

// One table load and mask, so each scan loop costs a single lookup per byte whatever the set of
// bytes it stops on.
inline bool is(char c, uint8_t cls) { return kClass[static_cast<unsigned char>(c)] & cls; }

Error syntax(std::string_view text) { return Error::invalid("syntax error: " + std::string(text)); }
Error ill_formed(std::string_view text) {
    return Error::invalid("ill-formed document: " + std::string(text));
}
Error bad_reference(std::string_view text) {
    return Error::invalid("invalid character reference: " + std::string(text));
}

// The first occurrence of `needle` at or after `p`, or null.
const char* find(const char* p, const char* end, std::string_view needle) {
    // The haystack runs from `p` to `end_`, not to the NUL, so a needle is found even past an
    // embedded NUL.
    std::string_view hay(p, static_cast<size_t>(end - p));
    size_t at = hay.find(needle);
    return at == std::string_view::npos ? nullptr : p + at;
}

}  // namespace

// ---------------------------------------------------------------- tokens

Tokenizer::Tokenizer(std::string_view text, bool read_attributes)
    : base_(text.data()),
      p_(text.data()),
      end_(text.data() + text.size()),
      read_attributes_(read_attributes) {
    // A leading three-byte marker is skipped by moving both `base_` and the cursor past it, so it
    // never reaches a token.
    if (text.starts_with("\xEF\xBB\xBF")) base_ = p_ = p_ + 3;
}

// Returns the token at the cursor and moves the cursor past it: markup from `<`, End at the NUL, a
// reference from `&`, and otherwise a run of text.
Result<Token> Tokenizer::next() {
    const char* p = p_;
    char c = *p;
    if (c == '<') return markup(p);
    // End does not advance `p_`, so every later call returns End again.
    if (c == '\0') return Token{TokenKind::End, {}, offset(p)};
    if (c == '&') {
        // A reference runs to the next `;`, which must come before any `&`,
        // `<` or the end.
        const char* q = p + 1;
        while (*q != ';' && *q != '&' && *q != '<' && *q != '\0') ++q;
        if (*q != ';')
            return std::unexpected(ill_formed(
                "entity or character reference not closed: `;` not found before end of input"));
        p_ = q + 1;
        // The token holds only the name between `&` and `;`: for `&amp;x` the text is `amp` and
        // the cursor stops on `x`.
        return Token{TokenKind::Reference, {p + 1, static_cast<size_t>(q - p - 1)}, offset(p)};
    }
    // Text runs to the next `<`, `&` or end; `\r` and `]` only pause the scan so the token can be
    // flagged.
    Token token{TokenKind::Text, {}, offset(p)};
    const char* q = p;
    for (;;) {
#if defined(__SSE2__)
        // Sixteen bytes at a time while as many remain before the end.
        while (end_ - q >= 16) {
            // An unaligned load is fine here: at least sixteen bytes lie before `end_`, so the
            // load never reads past the buffer.
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            __m128i hit =
                _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                          _mm_cmpeq_epi8(v, _mm_set1_epi8('&'))),
                             _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(']'))),
                                          _mm_cmpeq_epi8(v, _mm_setzero_si128())));
            // Each set mask bit marks a stop byte; the lowest one is the first in buffer order, so
            // counting trailing zeros gives its distance from `q`.
            if (int mask = _mm_movemask_epi8(hit)) {
                q += __builtin_ctz(static_cast<unsigned>(mask));
                break;
            }
            q += 16;
        }
#endif
        // Unrolled by four. Each `q[k]` is read only after `q[k-1]` proved not to be a stop and so
        // not the NUL, which keeps every read inside the buffer.
        while (!is(*q, kTextStop)) {
            if (is(q[1], kTextStop)) {
                ++q;
                break;
            }
            if (is(q[2], kTextStop)) {
                q += 2;
                break;
            }
            if (is(q[3], kTextStop)) {
                q += 3;
                break;
            }
            q += 4;
        }
        char s = *q;
        // A carriage return stays in the text; the flag tells the caller that line ends still need
        // normalising.
        if (s == '\r') {
            token.carriage_return = true;
        } else if (s == ']') {
            // `q[2]` is read only when `q[1]` is `]`, so it too is within the buffer.
            if (q[1] == ']' && q[2] == '>') token.cdata_end = true;  // q[1] is at worst the NUL
        } else {
            break;
        }
        // Steps over the `\r` or `]` and goes on scanning the same text piece.
        ++q;
    }
    token.text = {p, static_cast<size_t>(q - p)};
    p_ = q;
    return token;
}

Result<Token> Tokenizer::markup(const char* p) {
    // `p[1]` is at worst the NUL, which falls to `start_tag` and fails there with an unclosed tag.
    switch (p[1]) {
        case '/':
            return close_tag(p);
        case '!':
            return bang(p);
        case '?':
            return instruction(p);
        default:
            return start_tag(p);
    }
}

// One pass over a start tag of the plain shape (see attributes()): reads its
// name and attributes and returns its closing `>`. Null, with nothing
// consumed, at the first byte of another shape: start_tag then scans the
// tag the general way.
const char* Tokenizer::plain_tag(const char* p, size_t& name_size) {
    // Cleared first, so after a successful call the list holds exactly this tag's attributes.
    attributes_.clear();
    bool normalize = false;
    const char* const tag = p + 1;
    const char* q = tag;
    while (!is(*q, kNameStop)) ++q;
    name_size = static_cast<size_t>(q - tag);
    for (;;) {
        if (is(*q, kSpace)) {
            do ++q;
            while (is(*q, kSpace));
            // Whitespace followed by `>`, `/` or the NUL ends the attribute list, so that case
            // drops to the close check below.
            if (!is(*q, kNameStop)) {
                const char* key = q;
                while (!is(*q, kNameStop)) ++q;
                const char* key_end = q;
                while (is(*q, kSpace)) ++q;
                // Any attribute without `=` or with an unquoted value is not the plain shape; the
                // general path then reads the tag instead.
                if (*q != '=') return nullptr;
                ++q;
                while (is(*q, kSpace)) ++q;
                const char quote = *q;
                if (quote != '"' && quote != '\'') return nullptr;
                const char* value = ++q;
                bool normalizes = false;
                for (;; ++q) {
                    while (!is(*q, kValueStop)) ++q;
                    const char c = *q;
                    if (c == quote) break;
                    // A `<` or the NUL inside a value makes the shape not plain; because of this
                    // check and the name scan stopping on quotes, no plain attribute is odd, hence
                    // the `false` below.
                    if (c == '\0' || c == '<') return nullptr;
                    // Only `&`, TAB, LF or CR get here, and each changes the value when
                    // normalised.
                    if (c != '"' && c != '\'') normalizes = true;
                }
                // The position counts from the byte after `<`, the same origin as the tag text a
                // token carries.
                attributes_.push_back({{key, static_cast<size_t>(key_end - key)},
                                       {value, static_cast<size_t>(q - value)},
                                       static_cast<size_t>(key - tag),
                                       false,
                                       normalizes});
                normalize |= normalizes;
                ++q;
                continue;
            }
        }
        // A tag ends only at `>` or `/>`; any other byte (a stray `=`, the NUL, `<`) gives null
        // and the general path takes over.
        const char* close = *q == '>' ? q : *q == '/' && q[1] == '>' ? q + 1 : nullptr;
        attributes_normalize_ = normalize;
        return close;
    }
}

Result<Token> Tokenizer::start_tag(const char* p) {
    if (read_attributes_) {
        size_t name_size = 0;
        if (const char* close = plain_tag(p, name_size)) {
            // Only the `/` of an empty-element tag can stand right before
            // the `>` of a plain tag.
            const bool empty = close[-1] == '/';
            // For `<a/>`, `close - p - 1` is 2 and the `/` is removed, giving the text `a`.
            std::string_view text(p + 1, static_cast<size_t>(close - p - 1) - (empty ? 1 : 0));
            p_ = close + 1;
            // Only a start tag is pushed; an empty-element tag needs no matching close tag.
            if (!empty) open_.push_back(text.substr(0, name_size));
            // Built in the return value: a token written field by field and
            // then copied out stalls on the copy's wide loads.
            return Token{empty ? TokenKind::Empty : TokenKind::Start,
                         text,
                         offset(p),
                         name_size,
                         false,
                         false,
                         true};
        }
    }
    // The general path: a byte scan that skips quoted values and leaves attribute checks to
    // `AttributeReader`.
    const char* q = p + 1;
    for (;;) {
        while (!is(*q, kTagStop)) ++q;
        char c = *q;
        if (c == '>') break;
        if (c == '\0')
            return std::unexpected(syntax("tag not closed: `>` not found before end of input"));
        // A quoted value: a `>` inside it does not end the tag.
        const char* close =
            static_cast<const char*>(std::memchr(q + 1, c, static_cast<size_t>(end_ - q - 1)));
        if (!close) {
            return std::unexpected(
                syntax(c == '"' ? "attribute value not closed: `\"` not found before end of input"
                                : "attribute value not closed: `'` not found before end of input"));
        }
        q = close + 1;
    }
    Token token{TokenKind::Start, {p + 1, static_cast<size_t>(q - p - 1)}, offset(p)};
    p_ = q + 1;
    // A `/` right before `>` marks an empty-element tag and is dropped from the text.
    if (!token.text.empty() && token.text.back() == '/') {
        token.kind = TokenKind::Empty;
        token.text.remove_suffix(1);
    }
    // The name runs to the first whitespace: for the text `a b=c` the name size is 1.
    size_t n = 0;
    while (n < token.text.size() && !is(token.text[n], kSpace)) ++n;
    token.name_size = n;
    if (token.kind == TokenKind::Start) open_.push_back(token.text.substr(0, n));
    return token;
}

// Reads `</name>`, checks that it closes the innermost open tag, and pops that tag.
Result<Token> Tokenizer::close_tag(const char* p) {
    // Most end tags name the innermost open tag exactly, with no space
    // before the `>`. (A name read the general way may hold a `>`, which
    // would end the end tag early: those take the general way here too.)
    if (!open_.empty()) {
        const std::string_view expected = open_.back();
        const char* name = p + 2;
        // Checking the length first keeps `name[expected.size()]` inside the buffer; for an open
        // `div`, `</div>` passes with the `>` at index 3.
        if (static_cast<size_t>(end_ - name) > expected.size() && name[expected.size()] == '>' &&
            std::memcmp(name, expected.data(), expected.size()) == 0 &&
            expected.find('>') == std::string_view::npos) {
            open_.pop_back();
            p_ = name + expected.size() + 1;
            return Token{TokenKind::Close, {name, expected.size()}, offset(p)};
        }
    }
    const char* q =
        static_cast<const char*>(std::memchr(p + 2, '>', static_cast<size_t>(end_ - p - 2)));
    if (!q) return std::unexpected(syntax("tag not closed: `>` not found before end of input"));
    std::string_view name(p + 2, static_cast<size_t>(q - p - 2));
    while (!name.empty() && is(name.back(), kSpace)) name.remove_suffix(1);
    if (open_.empty())
        return std::unexpected(
            ill_formed("close tag `</" + std::string(name) + ">` does not match any open tag"));
    if (open_.back() != name) {
        return std::unexpected(ill_formed("expected `</" + std::string(open_.back()) +
                                          ">`, but `</" + std::string(name) + ">` was found"));
    }
    open_.pop_back();
    p_ = q + 1;
    return Token{TokenKind::Close, name, offset(p)};
}

Result<Token> Tokenizer::bang(const char* p) {
    // A view to `end_`, so the `starts_with` tests below never read beyond the buffer.
    std::string_view rest(p + 2, static_cast<size_t>(end_ - p - 2));
    Token token{TokenKind::Comment, {}, offset(p)};
    if (rest.starts_with("--")) {
        // The body starts past `<!--`, and the text excludes both delimiters.
        const char* body = p + 4;
        const char* q = find(body, end_, "-->");
        if (!q)
            return std::unexpected(
                syntax("comment not closed: `-->` not found before end of input"));
        token.text = {body, static_cast<size_t>(q - body)};
        // Any `--` inside the body is rejected, including one right before the closing `-->`.
        if (token.text.find("--") != std::string_view::npos)
            return std::unexpected(ill_formed("forbidden string `--` was found in a comment"));
        token.carriage_return = token.text.find('\r') != std::string_view::npos;
        p_ = q + 3;
        return token;
    }
    if (rest.starts_with("[CDATA[")) {
        // Nine bytes skip `<![CDATA[`; no `]]>` check is needed inside, since the first one ends
        // the section.
        const char* body = p + 9;
        const char* q = find(body, end_, "]]>");
        if (!q)
            return std::unexpected(syntax("CDATA not closed: `]]>` not found before end of input"));
        token.kind = TokenKind::CData;
        token.text = {body, static_cast<size_t>(q - body)};
        token.carriage_return = token.text.find('\r') != std::string_view::npos;
        p_ = q + 3;
        return token;
    }
    // The keyword is compared without regard to letter case.
    if (rest.size() >= 7 && text_util::ascii_iequals(rest.substr(0, 7), "DOCTYPE")) {
        // An internal subset holds markup of its own: count brackets so that
        // its `>`s do not end the declaration.
        const char* body = p + 9;
        const char* q = body;
        // Depth starts at 1 for the opening `<`. In `<!DOCTYPE r [<!ELEMENT r ANY>]>` it rises to
        // 2 at the inner `<`, drops to 1 at its `>`, and reaches 0 at the final `>`.
        size_t depth = 1;
        for (;; ++q) {
            if (*q == '\0')
                return std::unexpected(
                    syntax("DOCTYPE not closed: `>` not found before end of input"));
            if (*q == '<') ++depth;
            if (*q == '>' && --depth == 0) break;
        }
        token.kind = TokenKind::Doctype;
        token.text = {body, static_cast<size_t>(q - body)};
        size_t i = 0;
        while (i < token.text.size() && is(token.text[i], kSpace)) ++i;
        // The first non-space byte must start a name; a body that is empty, blank or opens
        // straight with `[` fails.
        if (i == token.text.size() || token.text[i] == '[')
            return std::unexpected(
                ill_formed("`<!DOCTYPE>` declaration does not contain a name of a document type"));
        p_ = q + 1;
        return token;
    }
    return std::unexpected(syntax("unknown or missed symbol in markup"));
}

Result<Token> Tokenizer::instruction(const char* p) {
    const char* body = p + 2;
    std::string_view rest(body, static_cast<size_t>(end_ - body));
    // Used only to choose the error message below; it also matches `<?xml?>`.
    bool declaration =
        rest.starts_with("xml") && (rest.size() == 3 || is(rest[3], kSpace) || rest[3] == '?');
    const char* q = find(body, end_, "?>");
    if (!q) {
        return std::unexpected(
            declaration
                ? syntax("XML declaration not closed: `?>` not found before end of input")
                : syntax("processing instruction not closed: `?>` not found before end of input"));
    }
    Token token{TokenKind::Instruction, {body, static_cast<size_t>(q - body)}, offset(p)};
    // Exactly "xml", or "xml" and whitespace: the declaration.
    if (token.text == "xml" ||
        (token.text.size() > 3 && token.text.starts_with("xml") && is(token.text[3], kSpace)))
        token.kind = TokenKind::Declaration;
    token.carriage_return = token.text.find('\r') != std::string_view::npos;
    p_ = q + 2;
    return token;
}

// ---------------------------------------------------------------- attributes

void AttributeReader::reset(std::string_view tag, size_t offset) {
    tag_ = tag;
    pos_ = offset;
    seen_.clear();
    index_.clear();
}

// Returns the position of an earlier attribute with the same name. Small tags use a linear scan;
// from `kLinearNames` names on, the hash index is used, with the name compared to rule out
// collisions.
std::optional<size_t> AttributeReader::seen(std::string_view name, uint64_t hash) const {
    if (seen_.size() < kLinearNames) {
        for (const auto& [before, position] : seen_)
            if (before == name) return position;
        return std::nullopt;
    }
    auto at = index_.find(hash, [&](uint32_t i) { return seen_[i].first == name; });
    if (!at) return std::nullopt;
    return seen_[*at].second;
}

// Reads the next `name="value"` pair from the tag text; true with `out` filled, false once only
// whitespace remains, or an error naming the offending position.
Result<bool> AttributeReader::next(RawAttribute& out) {
    const size_t n = tag_.size();
    size_t i = pos_;
    while (i < n && is(tag_[i], kSpace)) ++i;
    if (i == n) {
        pos_ = n;
        return false;
    }
    size_t key = i;
    uint8_t name_classes = 0;
    // The name runs to `=` or whitespace, and the classes of its bytes are gathered as it goes.
    while (i < n && tag_[i] != '=' && !is(tag_[i], kSpace))
        name_classes |= kClass[static_cast<unsigned char>(tag_[i++])];
    std::string_view name = tag_.substr(key, i - key);
    // Hashed only once the index is in use.
    const uint64_t hash = seen_.size() + 1 >= kLinearNames ? hash_text(name) : 0;
    // Duplicates are checked before the value is read, so the error points at the second name.
    if (std::optional<size_t> before = seen(name, hash)) {
        return std::unexpected(Error::invalid(
            "position " + std::to_string(key) +
            ": duplicated attribute, previous declaration at position " + std::to_string(*before)));
    }
    while (i < n && is(tag_[i], kSpace)) ++i;
    if (i == n || tag_[i] != '=') {
        return std::unexpected(
            Error::invalid("position " + std::to_string(i) +
                           ": attribute key must be directly followed by `=` or space"));
    }
    ++i;
    while (i < n && is(tag_[i], kSpace)) ++i;
    if (i == n)
        return std::unexpected(Error::invalid("position " + std::to_string(i) +
                                              ": `=` must be followed by an attribute value"));
    char quote = tag_[i];
    if (quote != '"' && quote != '\'') {
        return std::unexpected(Error::invalid("position " + std::to_string(i) +
                                              ": attribute value must be enclosed in `\"` or `'`"));
    }
    // Values are short: a byte loop that also gathers their classes beats a
    // memchr and the scans for `<` and for bytes to normalise.
    size_t close = i + 1;
    uint8_t value_classes = 0;
    while (close < n && tag_[close] != quote)
        value_classes |= kClass[static_cast<unsigned char>(tag_[close++])];
    if (close == n) {
        return std::unexpected(Error::invalid("position " + std::to_string(n) +
                                              ": missing closing quote `" + std::string(1, quote) +
                                              "` in attribute value"));
    }
    // The attribute is odd when its name holds a quote or its value holds `<`; it normalises when
    // its value holds `&`, TAB, LF or CR.
    out = {name, tag_.substr(i + 1, close - i - 1), key,
           (name_classes & kQuote) != 0 || (value_classes & kLess) != 0,
           (value_classes & kNormalize) != 0};
    seen_.push_back({name, key});
    // Reaching the threshold indexes all earlier names at once; after that each new name is added
    // alone, so the index always covers all of `seen_` while `seen` uses it.
    if (seen_.size() > kLinearNames) {
        index_.insert(hash, static_cast<uint32_t>(seen_.size() - 1));
    } else if (seen_.size() == kLinearNames) {
        for (size_t i = 0; i + 1 < seen_.size(); ++i)
            index_.insert(hash_text(seen_[i].first), static_cast<uint32_t>(i));
        index_.insert(hash, static_cast<uint32_t>(seen_.size() - 1));
    }
    // Resumes right after the closing quote; whitespace before the next name is skipped on the
    // next call.
    pos_ = close + 1;
    return true;
}

// Returns the character for one of the five predefined entity names, or 0, which callers test as
// false. Switching on length first means each name needs at most two comparisons.
char predefined_entity(std::string_view name) {
    switch (name.size()) {
        case 2:
            if (name == "lt") return '<';
            if (name == "gt") return '>';
            return 0;
        case 3:
            return name == "amp" ? '&' : 0;
        case 4:
            if (name == "apos") return '\'';
            if (name == "quot") return '"';
            return 0;
        default:
            return 0;
    }
}

// Parses the digits after `&#`, with a lowercase `x` prefix for hex: `x41` and `65` both give 65.
Result<uint32_t> char_reference(std::string_view number) {
    uint32_t radix = 10;
    if (number.starts_with('x')) {
        radix = 16;
        number.remove_prefix(1);
    }
    // Checked apart so that a sign gets its own message rather than the invalid digit one.
    if (number.starts_with('+') || number.starts_with('-'))
        return std::unexpected(bad_reference("unexpected number sign"));
    if (number.empty())
        return std::unexpected(bad_reference("cannot parse integer from empty string"));
    uint32_t value = 0;
    for (char c : number) {
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            return std::unexpected(bad_reference("invalid digit found in string"));
        // Ensures `value * radix + digit` stays within 32 bits before computing it.
        if (value > (UINT32_MAX - digit) / radix)
            return std::unexpected(bad_reference("number too large to fit in target type"));
        value = value * radix + digit;
    }
    if (value == 0) return std::unexpected(bad_reference("0x0 character is not permitted in XML"));
    // Surrogate code points and anything above the Unicode range are refused.
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return std::unexpected(
            bad_reference("`" + std::to_string(value) + "` is not a valid codepoint"));
    return value;
}

void append_utf8(std::string& out, uint32_t c) {
    char bytes[4];
    // `encode` writes into `bytes`, and its result is the count appended.
    out.append(bytes, text_util::encode(c, bytes));
}

// Rewrites an attribute value into `out`: TAB, LF and CR become spaces and references are
// expanded. Returns false with `out` untouched when the value needs no change; on any error `out`
// is cut back to its size on entry.
Result<bool> normalize_attribute(std::string_view raw, std::string& out) {
    size_t i = 0;
    const size_t n = raw.size();
    while (i < n && !is(raw[i], kNormalize)) ++i;
    if (i == n) return false;
    // Content already in `out` before the call is kept; only what this call appends is rolled back
    // on error.
    const size_t start = out.size();
    out.append(raw.substr(0, i));
    bool illegal = false;
    while (i < n) {
        char c = raw[i];
        if (c == '\t' || c == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c == '\r') {
            out.push_back(' ');
            // A CR LF pair becomes one space: `a\r\nb` gives `a b`.
            i += (i + 1 < n && raw[i + 1] == '\n') ? 2 : 1;
        } else if (c == '&') {
            size_t j = i + 1;
            while (j < n && raw[j] != ';' && raw[j] != '&') ++j;
            if (j == n || raw[j] != ';') {
                out.resize(start);
                return std::unexpected(Error::invalid("Error while escaping character at range " +
                                                      std::to_string(i) + ".." + std::to_string(n) +
                                                      ": Cannot find ';' after '&'"));
            }
            std::string_view name = raw.substr(i + 1, j - i - 1);
            if (name.starts_with('#')) {
                auto code = char_reference(name.substr(1));
                if (!code) {
                    out.resize(start);
                    return std::unexpected(std::move(code.error()));
                }
                // A character `legal_char` rejects does not stop the pass; it is reported after
                // the whole value is read.
                illegal |= !legal_char(*code);
                append_utf8(out, *code);
            } else if (char e = predefined_entity(name)) {
                out.push_back(e);
            } else {
                out.resize(start);
                return std::unexpected(
                    Error::invalid("at " + std::to_string(i + 1) + ".." + std::to_string(j) +
                                   ": unrecognized entity `" + std::string(name) + "`"));
            }
            i = j + 1;
        } else {
            // Copies the run up to the next byte that needs rewriting in one append.
            size_t k = i + 1;
            while (k < n && !is(raw[k], kNormalize)) ++k;
            out.append(raw.data() + i, k - i);
            i = k;
        }
    }
    // Any rejected character discards the whole output of this call.
    if (illegal) {
        out.resize(start);
        return std::unexpected(Error::invalid("Illegal XML character"));
    }
    return true;
}

}  // namespace xml
