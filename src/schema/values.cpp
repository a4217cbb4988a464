/*
 * Decides whether a text is acceptable under a value type of the schema data and its validators at
 * one version target. check_value runs the lexical test of the declared type, then each validator
 * in force at the target through evaluate, which may swap in the validator's own declared type,
 * test enumeration facets, or run StringValidator and NumberValidator arguments through
 * arguments_pass. Validators sharing a UnionId are collected and judged together after the loop.
 * check_attr adds the version and required checks of an attribute entry on top. Whatever these
 * checks cannot decide is written to the caller's GapSet and counts as passed.
 */
#include "schema/values.hpp"

#include <cmath>
#include <map>

#include "schema/lexical.hpp"
#include "schema/targets.hpp"
#include "text_util/case.hpp"
#include "text_util/chars.hpp"
#include "text_util/utf8.hpp"
#include "xml/document.hpp"

namespace schema {
namespace {

// Local names longer than this fail "IsNcName".
constexpr size_t kMaxNcNameLength = 255;

// ASCII case is ignored, so "False" or "FALSE" also switch a flag off; any other text leaves it
// on.
bool equals_false(std::string_view text) { return text_util::ascii_iequals(text, "false"); }

// Whether a validator applies at the target.
bool in_force(const Json& validator, std::string_view target) {
    // A missing, non-text or empty Version puts the validator in force at every target. With
    // IsInitialVersion it applies from that version's rank upward, and an unranked version or
    // target puts it out of force; without it, only a target named exactly the same qualifies.
    const Json* version = member(validator, "Version");
    if (!version || !version->is_string() || version->get_ref<const std::string&>().empty())
        return true;
    std::string_view text = version->get_ref<const std::string&>();
    if (is_true(validator, "IsInitialVersion")) {
        std::optional<uint8_t> from = rank(text), at = rank(target);
        return from && at && *at >= *from;
    }
    return text == target;
}

// Length in the units the facets use: decoded bytes for base64 (0 when it does not decode), half
// the digit count for hex (5 digits give 2), and UTF-16 code units for other text, so a character
// outside the Basic Multilingual Plane counts 2.
size_t measured_length(std::string_view type, std::string_view value) {
    if (type == "Base64BinaryValue") {
        std::optional<std::string> bytes = base64(value);
        return bytes ? bytes->size() : 0;
    }
    if (type == "HexBinaryValue") return value.size() / 2;
    return text_util::utf16_length(value);
}

bool is_ncname(std::string_view value) { return xml::check_local(value).has_value(); }

// No leading or trailing space, no tab, line feed or carriage return, and no two spaces in a row:
// "a b" passes, "a  b" and " a" fail.
bool is_token(std::string_view value) {
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) return false;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\t' || c == '\n' || c == '\r') return false;
        if (c == ' ' && i + 1 < value.size() && value[i + 1] == ' ') return false;
    }
    return true;
}

// At most one colon: "w:val" needs both sides to be NCNames, "val" must be one itself, and "a:b:c"
// fails at the second colon.
bool is_qname(std::string_view value) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos) return is_ncname(value);
    std::string_view rest = value.substr(colon + 1);
    if (rest.find(':') != std::string_view::npos) return false;
    return is_ncname(value.substr(0, colon)) && is_ncname(rest);
}

// Only these types have their NumberValidator arguments evaluated; a NumberValidator on any other
// type passes once the lexical test does.
bool number_type(std::string_view type) {
    static constexpr std::string_view kTypes[] = {
        "ByteValue",   "SByteValue",  "Int16Value",  "Int32Value",  "Int64Value",   "UInt16Value",
        "UInt32Value", "UInt64Value", "DoubleValue", "SingleValue", "IntegerValue",
    };
    for (std::string_view t : kTypes)
        if (t == type) return true;
    return false;
}

// Evaluates the arguments of a StringValidator or NumberValidator.
bool arguments_pass(std::string_view name, const Json& arguments, std::string_view type,
                    std::string_view value, GapSet& gaps) {
    // The first failing argument returns false at once, so arguments after it are neither checked
    // nor recorded as gaps.
    for (const Json& argument : arguments) {
        std::string_view key = text_of(argument, "Name");
        std::string_view text = text_of(argument, "Value");
        bool flag = !equals_false(text);
        // Records the gap as facet:{validator}.{argument}, and the argument counts as passed.
        auto unsupported = [&] {
            gaps.emplace("facet:" + std::string(name) + "." + std::string(key));
        };
        bool pass = true;
        if (key == "IsId") {
            pass = !flag || is_ncname(value);
        } else if (key == "IsNcName") {
            // The 255 limit is counted in the type's own length units.
            pass = !flag || (is_ncname(value) && measured_length(type, value) <= kMaxNcNameLength);
        } else if (key == "IsQName") {
            pass = !flag || is_qname(value);
        } else if (key == "IsToken") {
            pass = !flag || is_token(value);
        } else if (key == "Pattern") {
            // The argument's Value is the pattern itself; pattern() may add gaps of its own.
            pass = pattern(text, value, gaps);
        } else if (key == "IsPositive") {
            // compare gives Incomparable for text that is not a number, which fails this and the
            // non-negative check whenever the flag is on.
            pass = !flag || compare(type, value, 0) == Comparison::Greater;
        } else if (key == "IsNonNegative") {
            Comparison c = compare(type, value, 0);
            pass = !flag || c == Comparison::Greater || c == Comparison::Equal;
        } else if (key == "Length" || key == "MinLength" || key == "MaxLength" ||
                   key == "MinInclusive" || key == "MaxInclusive" || key == "MinExclusive" ||
                   key == "MaxExclusive") {
            // A bound that does not read as an integer, such as a fraction, cannot be checked and
            // becomes a gap.
            std::optional<__int128> bound = read_integer(text);
            if (!bound) {
                unsupported();
                continue;
            }
            if (key == "Length" || key == "MinLength" || key == "MaxLength") {
                // For a HexBinaryValue "0A0B" with MaxLength 1 the measured length is 2, so the
                // value fails.
                __int128 length = static_cast<__int128>(measured_length(type, value));
                pass = key == "Length"      ? length == *bound
                       : key == "MinLength" ? length >= *bound
                                            : length <= *bound;
            } else {
                // An Incomparable result fails every one of the four bounds.
                Comparison c = compare(type, value, *bound);
                if (key == "MinInclusive")
                    pass = c == Comparison::Greater || c == Comparison::Equal;
                else if (key == "MaxInclusive")
                    pass = c == Comparison::Less || c == Comparison::Equal;
                else if (key == "MinExclusive")
                    pass = c == Comparison::Greater;
                else
                    pass = c == Comparison::Less;
            }
        } else {
            unsupported();
        }
        if (!pass) return false;
    }
    return true;
}

// Pass or fail of one validator in force; its gaps go to `gaps`.
bool evaluate(const Json& validator, std::string_view type, std::string_view value, GapSet& gaps) {
    // A declared Type naming a simple type replaces the attribute's type for this validator only.
    // An EnumValidator whose Type names an enumeration passes just for a text equal byte for byte
    // to one facet Value, and fails everything when that enumeration has no facets; any other
    // declared type becomes a gap and passes.
    std::string_view name = text_of(validator, "Name");
    std::string effective(type);
    if (std::string_view declared = text_of(validator, "Type"); !declared.empty()) {
        const Json* simple_type = member(section("simple_types"), declared);
        if (simple_type && simple_type->is_string()) {
            effective = simple_type->get<std::string>();
        } else if (const Json* entry = name == "EnumValidator" ? enum_entry(declared) : nullptr) {
            const Json* facets = member(*entry, "Facets");
            if (!facets || !facets->is_array() || facets->empty()) return false;
            for (const Json& facet : *facets)
                if (text_of(facet, "Value") == value) return true;
            return false;
        } else {
            gaps.emplace("validator-type:" + std::string(declared));
            return true;
        }
    }
    const Json* arguments = member(validator, "Arguments");
    bool has_arguments = arguments && arguments->is_array() && !arguments->empty();
    // A list validator checks the whole text as a list of the effective type; its arguments are
    // not evaluated but reported as a list-facets gap.
    if (is_true(validator, "IsList")) {
        if (!lexical("ListValue<" + effective + ">", value, gaps)) return false;
        if (has_arguments) gaps.emplace("list-facets:" + std::string(name));
        return true;
    }
    // Each validator needs its own lexical pass, since its effective type can differ from the
    // attribute's.
    if (!lexical(effective, value, gaps)) return false;
    // These two only require the form here; in_force handles versions and check_attr handles the
    // required rule.
    if (name == "OfficeVersionValidator" || name == "RequiredValidator") return true;
    if (name == "NumberValidator") {
        if (!number_type(effective) || !has_arguments) return true;
        return arguments_pass(name, *arguments, effective, value, gaps);
    }
    if (name == "StringValidator")
        return !has_arguments || arguments_pass(name, *arguments, effective, value, gaps);
    // Any other validator name becomes a gap and passes.
    gaps.emplace("validator:" + std::string(name));
    return true;
}

}  // namespace

Comparison compare(std::string_view type, std::string_view value, __int128 bound) {
    // XML whitespace around the value is trimmed before it is read.
    std::string_view t = text_util::trim_xml_space(value);
    if (type == "DoubleValue" || type == "SingleValue") {
        std::optional<double> number = read_float(t, type == "SingleValue");
        if (!number || std::isnan(*number)) return Comparison::Incomparable;
        // The integer bound is converted to double and compared with the parsed float; a NaN or
        // unreadable text gives Incomparable.
        double limit = static_cast<double>(bound);
        if (*number < limit) return Comparison::Less;
        if (*number > limit) return Comparison::Greater;
        return Comparison::Equal;
    }
    // Every other type is read as a 128-bit integer.
    std::optional<__int128> number = read_integer(t);
    if (!number) return Comparison::Incomparable;
    if (*number < bound) return Comparison::Less;
    if (*number > bound) return Comparison::Greater;
    return Comparison::Equal;
}

std::vector<std::string> check_value(std::string_view type, const Json& validators,
                                     std::string_view value, std::string_view target,
                                     GapSet& gaps) {
    std::vector<std::string> violations;
    // A lexical failure does not stop the validators, so several codes can come back together.
    if (!lexical(type, value, gaps)) violations.emplace_back("lexical");
    if (!validators.is_array()) return violations;

    struct Member {
        bool pass;
        GapSet gaps;
    };
    std::map<int64_t, std::vector<Member>> unions;  // ordered by union id
    // A non-object item is treated as an empty validator object, which is in force at every
    // target.
    static const Json kMissing = Json::object();
    for (const Json& item : validators) {
        const Json& validator = item.is_object() ? item : kMissing;
        if (!in_force(validator, target)) continue;
        GapSet own;
        bool pass = evaluate(validator, type, value, own);
        // A UnionId counts only when it fits in int64; otherwise the validator is judged on its
        // own.
        const Json* union_id = member(validator, "UnionId");
        if (union_id && union_id->is_number_integer() &&
            (!union_id->is_number_unsigned() || union_id->get<uint64_t>() <= INT64_MAX)) {
            unions[union_id->get<int64_t>()].push_back({pass, std::move(own)});
            continue;
        }
        // A validator outside any union passes its gaps straight on and adds facet:{Name} when it
        // fails.
        gaps.merge(own);
        if (!pass) violations.push_back("facet:" + std::string(text_of(validator, "Name")));
    }
    // A union passes outright when some member passed with no gaps. When members passed only with
    // gaps, the gaps of every member, failing ones included, are reported and the union passes.
    // When no member passed, one "union" code is added: members (fail) and (pass, gap g) give no
    // violation and report gap g.
    for (auto& [id, members] : unions) {
        bool clean = false, some = false;
        for (const Member& m : members) {
            if (m.pass) some = true;
            if (m.pass && m.gaps.empty()) clean = true;
        }
        if (clean) continue;
        if (some) {
            for (Member& m : members) gaps.merge(m.gaps);
            continue;
        }
        violations.emplace_back("union");
    }
    return violations;
}

// With a value, "version" is added when the entry's Version or the target has no rank, or the
// target ranks below the entry; the value checks follow. With no value only a RequiredValidator in
// force can object, and only when the attribute exists at the target.
std::vector<std::string> check_attr(const Json& entry, std::optional<std::string_view> value,
                                    std::string_view target, GapSet& gaps) {
    std::vector<std::string> violations;
    std::optional<uint8_t> version = rank(text_of(entry, "Version"));
    std::optional<uint8_t> at = rank(target);
    const Json* validators = member(entry, "Validators");
    // The empty array lets check_value still run the lexical test when the entry has no usable
    // Validators.
    static const Json kNone = Json::array();
    if (value) {
        if (!version || !at || *at < *version) violations.emplace_back("version");
        std::vector<std::string> found = check_value(
            text_of(entry, "Type"), validators && validators->is_array() ? *validators : kNone,
            *value, target, gaps);
        violations.insert(violations.end(), found.begin(), found.end());
        return violations;
    }
    if (!version || !at || *at < *version || !validators || !validators->is_array() ||
        validators->empty())
        return violations;
    for (const Json& validator : *validators) {
        if (!validator.is_object() || !in_force(validator, target)) continue;
        if (text_of(validator, "Name") != "RequiredValidator") continue;
        // IsRequired with Value "false" in any case waives this validator; a later
        // RequiredValidator can still require the value.
        bool waived = false;
        if (const Json* arguments = member(validator, "Arguments");
            arguments && arguments->is_array())
            for (const Json& argument : *arguments)
                if (text_of(argument, "Name") == "IsRequired" &&
                    equals_false(text_of(argument, "Value")))
                    waived = true;
        if (waived) continue;
        violations.emplace_back("required");
        // One "required" code is enough however many validators demand it.
        break;
    }
    return violations;
}

}  // namespace schema
