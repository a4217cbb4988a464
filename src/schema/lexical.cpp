/*
 * Decides whether a text has the lexical form of a named schema value type, and supplies the
 * readers behind those checks. lexical peels a list wrapper and hands each item to scalar, which
 * picks the integer, float, decimal, boolean, binary, date-time, enumeration or pattern check by
 * the type name. Whatever cannot be decided is recorded as a gap text in the caller's GapSet and
 * counts as valid. pattern keeps one process-wide cache of compiled expressions under a mutex,
 * which date_time and decimal also use.
 */
#include "schema/lexical.hpp"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <re2/re2.h>

#include "schema/index.hpp"
#include "text_util/calendar.hpp"
#include "text_util/chars.hpp"

namespace schema {
namespace {

// Holds "-[", so each call of pattern with it records its "pattern:" gap and returns true, and
// date_time_fields does the real check.
constexpr std::string_view kDateTimePattern =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?(Z|[+-][0-9]{2}:[0-9]{2})?";
// Used only for texts without a "T": four digits, or a run of digits and ":+.Z-" holding at least
// one "-" or ":", such as "12:30".
constexpr std::string_view kNonTimestampPattern = "([0-9]{4}|[0-9:+.Z-]*[-:][0-9:+.Z-]*)";
// Matches "5.", ".5" and "-3", but not ".".
constexpr std::string_view kDecimalPattern = "[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An integer of the given range: optional "+", "-" only when signed.
bool integer_in(std::string_view text, __int128 low, __int128 high) {
    // A negative low bound marks a signed type; read_integer accepts "-" itself, so the sign is
    // refused here for unsigned types, which also rejects "-0".
    bool is_signed = low < 0;
    if (!text.empty() && text[0] == '-' && !is_signed) return false;
    // Texts too wide for __int128 come back as none and fail, as any value outside [low, high]
    // does.
    std::optional<__int128> value = read_integer(text);
    return value && *value >= low && *value <= high;
}

bool scalar(std::string_view type, std::string_view value, GapSet& gaps);

// A white-space separated list of `item_type` values, at least one. A list
// type's items hold no white space, so a list of lists is the same list of
// the innermost type: nested wrappers are peeled off first, without
// recursion.
bool list_of(std::string_view item_type, std::string_view value, GapSet& gaps) {
    // "ListValue<" is 10 characters and the closing ">" is the last one:
    // "ListValue<ListValue<Int32Value>>" peels to "Int32Value".
    while (item_type.starts_with("ListValue<") && item_type.size() > 10)
        item_type = item_type.substr(10, item_type.size() - 11);
    bool any = false;
    size_t i = 0;
    // Runs of Unicode white space, including leading or trailing ones, produce no empty items.
    while (i < value.size()) {
        size_t space = text_util::unicode_space_at(value, i);
        if (space) {
            i += space;
            continue;
        }
        size_t start = i;
        while (i < value.size() && !text_util::unicode_space_at(value, i)) ++i;
        any = true;
        // The first invalid item fails the list; gaps recorded by earlier items stay.
        if (!scalar(item_type, value.substr(start, i - start), gaps)) return false;
    }
    // An empty or all-space value has no item and fails.
    return any;
}

bool enum_value(std::string_view type, std::string_view value, GapSet& gaps) {
    // Drops the prefix and every trailing ">": "EnumValue<A.B>" gives "A.B".
    std::string_view name = type.substr(std::string_view("EnumValue<").size());
    while (!name.empty() && name.back() == '>') name.remove_suffix(1);
    const Json* entry = enum_named(name);
    // An enumeration missing from the data cannot be checked, so it records a gap and counts as
    // valid.
    if (!entry) {
        gaps.emplace("enum-source:" + std::string(name));
        return true;
    }
    const Json* facets = member(*entry, "Facets");
    if (!facets || !facets->is_array()) return false;
    bool versioned = false, valid = false;
    for (const Json& facet : *facets) {
        // Membership ignores versions: a value listed with a Version still passes, and an
        // "enum-facet-version:" gap names the enumeration.
        if (member(facet, "Version")) versioned = true;
        if (text_of(facet, "Value") == value) valid = true;
    }
    if (versioned) gaps.emplace("enum-facet-version:" + std::string(name));
    return valid;
}

int two(std::string_view t, size_t at) { return (t[at] - '0') * 10 + (t[at + 1] - '0'); }

// Reads `t` as a date and time in the shape of kDateTimePattern (the
// pattern itself holds "-[" and so is never compiled) and checks that the
// fields name a real date and time (year 1 to 9999, no leap second) and,
// when given, a real offset.
bool date_time_fields(std::string_view t) {
    // Both helpers check bounds, so a short text fails instead of being read past its end.
    auto digits = [&](size_t at, size_t count) {
        if (at + count > t.size()) return false;
        for (size_t i = at; i < at + count; ++i)
            if (!is_digit(t[i])) return false;
        return true;
    };
    auto at = [&](size_t i, char c) { return i < t.size() && t[i] == c; };
    if (!digits(0, 4) || !at(4, '-') || !digits(5, 2) || !at(7, '-') || !digits(8, 2) ||
        !at(10, 'T') || !digits(11, 2) || !at(13, ':') || !digits(14, 2) || !at(16, ':') ||
        !digits(17, 2))
        return false;
    size_t end = 19;
    if (at(end, '.')) {
        size_t first = ++end;
        while (end < t.size() && is_digit(t[end])) ++end;
        // A point needs at least one digit after it.
        if (end == first) return false;
    }
    if (at(end, 'Z')) {
        ++end;
    } else if (at(end, '+') || at(end, '-')) {
        // An offset must be ±hh:mm, with hours at most 23 and minutes at most 59, so "+24:00"
        // fails.
        if (!digits(end + 1, 2) || !at(end + 3, ':') || !digits(end + 4, 2)) return false;
        if (two(t, end + 1) > 23 || two(t, end + 4) > 59) return false;
        end += 6;
    }
    if (end != t.size()) return false;
    // The four year digits are read as two pairs: "0999" gives 9*100+99 = 999, and "0000" gives 0,
    // which fails below.
    int year = two(t, 0) * 100 + two(t, 2);
    int month = two(t, 5), day = two(t, 8);
    int hour = two(t, 11), minute = two(t, 14), second = two(t, 17);
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(text_util::days_in_month(year, static_cast<unsigned>(month))))
        return false;
    // A seconds field of 60 fails.
    return hour <= 23 && minute <= 59 && second <= 59;
}

bool date_time(std::string_view value, GapSet& gaps) {
    // Trimmed before both branches, so surrounding XML white space is accepted.
    std::string_view t = text_util::trim_xml_space(value);
    if (t.find('T') != std::string_view::npos) {
        if (!pattern(kDateTimePattern, t, gaps)) return false;
        return date_time_fields(t);
    }
    // Partial forms are accepted without checking their fields, with a "datetime:non-timestamp"
    // gap.
    if (pattern(kNonTimestampPattern, t, gaps)) {
        gaps.emplace("datetime:non-timestamp");
        return true;
    }
    return false;
}

// The value is not trimmed and needs an even number of hex digits; an empty value passes.
bool hex_binary(std::string_view value) {
    if (value.size() % 2 != 0) return false;
    for (char c : value)
        if (!is_digit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// The limit on the unscaled magnitude of a decimal.
constexpr unsigned __int128 kTwo96 = static_cast<unsigned __int128>(1) << 96;

// Digits as an unsigned integer, saturating at 2^96.
unsigned __int128 digits_value(std::string_view digits) {
    unsigned __int128 value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<unsigned>(c - '0');
        // The value is below 2^96 before each step, so value*10+9 stays below 2^100 and cannot
        // overflow; reading stops at the bound.
        if (value >= kTwo96) return kTwo96;
    }
    return value;
}

locale_t c_locale() {
    // Made once, through thread-safe static initialization, and never freed.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// The grammar of a decimal floating-point text: optional sign, digits with
// an optional point (at least one digit), optional exponent with digits.
bool float_syntax(std::string_view t) {
    size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++digits;
    }
    // Needs a digit in the integer or the fraction part: "." and "+" fail, "5." and ".5" pass.
    if (digits == 0) return false;
    // An exponent marker needs digits: "1e" and "1e+" fail.
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exponent = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    return i == t.size();
}

// Lets the cache be searched with a string_view, without a copy per check.
struct TextHash {
    using is_transparent = void;
    // Together with std::equal_to<> this lets find take a string_view.
    size_t operator()(std::string_view text) const noexcept {
        return std::hash<std::string_view>{}(text);
    }
};

// Compiled expressions keyed by pattern text, all guarded by the mutex.
struct PatternCache {
    std::mutex mutex;
    // Null marks a pattern the engine cannot take.
    std::unordered_map<std::string, std::unique_ptr<RE2>, TextHash, std::equal_to<>> compiled;
};

PatternCache& pattern_cache() {
    static PatternCache* cache = new PatternCache;  // lives for the process
    return *cache;
}

}  // namespace

std::optional<__int128> read_integer(std::string_view text) {
    bool negative = false;
    size_t i = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) negative = text[0] == '-', i = 1;
    if (i == text.size()) return std::nullopt;
    // Accumulate negatively so that the minimum fits.
    constexpr __int128 kMin = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    // The value stays at or below zero; kMin is -2^127, the least __int128.
    __int128 value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        int digit = text[i] - '0';
        // Refuses before multiplying when value*10-digit would fall below kMin; the division
        // truncates toward zero, so the bound is exact.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // -2^127 has no positive counterpart, so "170141183460469231731687303715884105728" (2^127)
        // is none while its negative is read.
        if (value == kMin) return std::nullopt;
        value = -value;
    }
    return value;
}

bool lexical(std::string_view type, std::string_view value, GapSet& gaps) {
    if (type.starts_with("ListValue<") && type.size() > 10)
        return list_of(type.substr(10, type.size() - 11), value, gaps);
    return scalar(type, value, gaps);
}

namespace {

// Every type but the list types.
bool scalar(std::string_view type, std::string_view value, GapSet& gaps) {
    // Bounds of the 64-bit types widened to __int128, which also holds UINT64_MAX.
    constexpr __int128 kI64Min = static_cast<__int128>(INT64_MIN), kI64Max = INT64_MAX;
    if (type == "StringValue") return true;
    // Numeric types trim XML white space before reading; OnOffValue, the TrueFalse types and
    // HexBinaryValue take the value as given.
    if (type == "ByteValue") return integer_in(text_util::trim_xml_space(value), 0, 255);
    if (type == "SByteValue") return integer_in(text_util::trim_xml_space(value), -128, 127);
    if (type == "Int16Value") return integer_in(text_util::trim_xml_space(value), -32768, 32767);
    if (type == "Int32Value")
        return integer_in(text_util::trim_xml_space(value), INT32_MIN, INT32_MAX);
    if (type == "Int64Value" || type == "IntegerValue")
        return integer_in(text_util::trim_xml_space(value), kI64Min, kI64Max);
    if (type == "UInt16Value") return integer_in(text_util::trim_xml_space(value), 0, UINT16_MAX);
    if (type == "UInt32Value") return integer_in(text_util::trim_xml_space(value), 0, UINT32_MAX);
    if (type == "UInt64Value") return integer_in(text_util::trim_xml_space(value), 0, UINT64_MAX);
    if (type == "DoubleValue")
        return read_float(text_util::trim_xml_space(value), false).has_value();
    if (type == "SingleValue")
        return read_float(text_util::trim_xml_space(value), true).has_value();
    if (type == "DecimalValue") return decimal(text_util::trim_xml_space(value), gaps);
    if (type == "BooleanValue" || type == "OnOffValue") return boolean(type, value).has_value();
    // Only the lower-case spellings, untrimmed, and no "1" or "0".
    if (type == "TrueFalseValue")
        return value == "t" || value == "f" || value == "true" || value == "false";
    if (type == "TrueFalseBlankValue")
        return value.empty() || value == "t" || value == "f" || value == "true" || value == "false";
    if (type == "HexBinaryValue") return hex_binary(value);
    if (type == "Base64BinaryValue") return base64(value).has_value();
    if (type == "DateTimeValue") return date_time(value, gaps);
    if (type.starts_with("EnumValue<")) return enum_value(type, value, gaps);
    // An unknown type name records "lexical:<type>" and counts as valid.
    gaps.emplace("lexical:" + std::string(type));
    return true;
}

}  // namespace

std::optional<bool> boolean(std::string_view type, std::string_view value) {
    if (type == "BooleanValue") {
        // Only BooleanValue trims; OnOffValue below must match the text exactly.
        std::string_view t = text_util::trim_xml_space(value);
        if (t == "1" || t == "true") return true;
        if (t == "0" || t == "false") return false;
    } else if (type == "OnOffValue") {
        if (value == "1" || value == "true" || value == "on") return true;
        if (value == "0" || value == "false" || value == "off") return false;
    }
    return std::nullopt;
}

std::optional<double> read_float(std::string_view text, bool single) {
    // Exact spellings only, so "+INF" and "inf" fail.
    if (text == "INF") return HUGE_VAL;
    if (text == "-INF") return -HUGE_VAL;
    if (text == "NaN") return std::nan("");
    // Any other character, white space included, fails before the grammar check.
    for (char c : text)
        if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'E' && c != 'e')
            return std::nullopt;
    if (!float_syntax(text)) return std::nullopt;
    std::string copy(text);  // strtod needs a terminated string
    // The C locale keeps "." the decimal point whatever the process locale.
    if (single) return static_cast<double>(strtof_l(copy.c_str(), nullptr, c_locale()));
    return strtod_l(copy.c_str(), nullptr, c_locale());
}

bool decimal(std::string_view text, GapSet& gaps) {
    // decimal does not trim; scalar trims before calling it.
    if (!pattern(kDecimalPattern, text, gaps)) return false;
    std::string_view t = text;
    // The sign goes before splitting; ".5" leaves an empty integer part, which digits_value reads
    // as 0.
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) t.remove_prefix(1);
    size_t point = t.find('.');
    std::string_view integer = t.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : t.substr(point + 1);
    // An integer part of 2^96 or more is invalid rather than rounded.
    if (digits_value(integer) >= kTwo96) return false;
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // Trailing fraction zeros carry no precision: "1.500" keeps the fraction "5".
    if (fraction.size() > 28) {
        gaps.emplace("decimal:precision-rounding");
        return true;
    }
    // The digits without the point form the unscaled value ("12.34" gives 1234); at 2^96 or more
    // it needs rounding, so it stays valid with a gap.
    std::string unscaled(integer);
    unscaled.append(fraction);
    if (digits_value(unscaled) >= kTwo96) gaps.emplace("decimal:precision-rounding");
    return true;
}

std::optional<std::string> base64(std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (!text_util::xml_space(c)) clean.push_back(c);
    auto sextet = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (is_digit(c)) return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Padding must be written out, so the cleaned length is a multiple of 4; empty input decodes
    // to an empty string.
    if (clean.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(clean.size() / 4 * 3);
    for (size_t i = 0; i < clean.size(); i += 4) {
        // Only the last quartet may carry "="; an "=" anywhere else fails the sextet lookup.
        bool last = i + 4 == clean.size();
        size_t data = 4;
        if (last) {
            // "xy==" leaves 2 data sextets and "xyz=" leaves 3.
            if (clean[i + 3] == '=') data = clean[i + 2] == '=' ? 2 : 3;
        }
        uint32_t bits = 0;
        for (size_t k = 0; k < 4; ++k) {
            if (k >= data) {
                if (clean[i + k] != '=') return std::nullopt;
                bits <<= 6;
                continue;
            }
            int v = sextet(clean[i + k]);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | static_cast<uint32_t>(v);
        }
        // 2 data sextets give 1 byte, 3 give 2 and 4 give 3.
        out.push_back(static_cast<char>(bits >> 16));
        if (data > 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (data > 3) out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

bool pattern(std::string_view pattern_text, std::string_view value, GapSet& gaps) {
    PatternCache& cache = pattern_cache();
    // The lock covers lookup, compiling and matching, so concurrent checks run one at a time.
    std::lock_guard lock(cache.mutex);
    auto found = cache.compiled.find(pattern_text);
    if (found == cache.compiled.end()) {
        std::unique_ptr<RE2> compiled;
        if (pattern_text.find("-[") == std::string_view::npos) {
            RE2::Options options;
            options.set_log_errors(false);
            // \A and \z anchor the group so that PartialMatch succeeds only on the whole value,
            // and the group keeps alternations inside the anchors.
            compiled =
                std::make_unique<RE2>("\\A(?:" + std::string(pattern_text) + ")\\z", options);
            // A pattern that fails to compile is stored as null, as a "-[" pattern is, so it is
            // never compiled again.
            if (!compiled->ok()) compiled.reset();
        }
        found = cache.compiled.emplace(std::string(pattern_text), std::move(compiled)).first;
    }
    // Each check against a stored null records "pattern:<text>" and passes.
    if (!found->second) {
        gaps.emplace("pattern:" + std::string(pattern_text));
        return true;
    }
    return RE2::PartialMatch(value, *found->second);
}

}  // namespace schema
