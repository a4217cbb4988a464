#include "package/record_scan.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_util/case.hpp"
#include "text_util/chars.hpp"
#include "xml/decode.hpp"
#include "xml/document.hpp"

namespace package {
namespace {

// The input forms xml::decode transcodes (byte-order marks and the UTF-16
// form of "<?"); the scan reads UTF-8 in place only.
bool utf16(std::string_view b) {
    auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
    if (b.size() >= 2 && ((at(0) == 0xFE && at(1) == 0xFF) || (at(0) == 0xFF && at(1) == 0xFE)))
        return true;
    return b.size() >= 4 && ((at(0) == 0x00 && at(1) == 0x3C && at(2) == 0x00 && at(3) == 0x3F) ||
                             (at(0) == 0x3C && at(1) == 0x00 && at(2) == 0x3F && at(3) == 0x00));
}

// Bytes that make a value need normalising: references, TAB, LF, CR.
struct NormalizeBytes {
    bool table[256] = {};
    constexpr NormalizeBytes() {
        for (char c : {'&', '\t', '\n', '\r'}) table[static_cast<unsigned char>(c)] = true;
    }
};
constexpr NormalizeBytes kNormalizeBytes;

// Whether a value is kept as it stands, needs normalising, or holds the `<`
// that the parser's quote pre-scan refuses.
enum class ValueShape { Plain, Normalize, Refused };

ValueShape value_shape(std::string_view value) {
    ValueShape shape = ValueShape::Plain;
#if defined(__SSE2__)
    // Sixteen bytes at a time pass when none is a control byte, `&` or `<`
    // (TAB, LF and CR are control bytes); a block that holds one is looked
    // at byte by byte below.
    while (value.size() >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(value.data()));
        __m128i hit = _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))));
        if (_mm_movemask_epi8(hit) != 0) break;
        value.remove_prefix(16);
    }
#endif
    for (char ch : value) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '<') return ValueShape::Refused;
        if (kNormalizeBytes.table[c]) shape = ValueShape::Normalize;
    }
    return shape;
}

// What parse_bytes_limited would decode `bytes` to, when that is the bytes
// themselves: UTF-8 without its byte-order mark, checked for legal
// characters (which also rules out a NUL before the string's own). None for
// anything the scan leaves to the parser.
std::optional<std::string_view> scannable(const std::string& bytes) {
    std::string_view text = bytes;
    if (text.size() > kMaxMetadataBytes || utf16(text)) return std::nullopt;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!xml::check_text(text)) return std::nullopt;
    return text;
}

bool is_record(MetadataKind kind, std::string_view local) {
    if (kind == MetadataKind::ContentTypes) return local == "Default" || local == "Override";
    return local == "Relationship";
}

}  // namespace

std::optional<std::string_view> RecordView::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<std::string_view> RecordView::required(std::string_view name) const {
    std::optional<std::string_view> value = attribute(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

RecordScan::RecordScan(const std::string& bytes, MetadataKind kind)
    : RecordScan(scannable(bytes), kind) {}

RecordScan::RecordScan(std::optional<std::string_view> text, MetadataKind kind)
    : kind_(kind), tokens_(text.value_or(std::string_view("")), true) {
    if (!text) state_ = State::Unsure;
    scope_ = {{"", ""}, {"xml", xml::kXmlNamespace}};
}

std::string_view RecordScan::value(size_t i) const {
    const Raw& a = raw_[i];
    return a.normalized ? std::string_view(scratch_).substr(a.at, a.size) : a.raw;
}

bool RecordScan::read_attributes(std::string_view tag, size_t offset) {
    raw_.clear();
    scratch_.clear();
    reader_.reset(tag, offset);
    xml::RawAttribute a;
    for (;;) {
        auto more = reader_.next(a);
        if (!more) return false;
        if (!*more) return true;
        // The shapes the parser's quote pre-scan could refuse first.
        size_t after = reader_.position();
        if ((after < tag.size() && !text_util::xml_space(tag[after])) ||
            a.name.find_first_of("\"'") != std::string_view::npos ||
            a.value.size() > xml::kMaxAttributeBytes)
            return false;
        ValueShape shape = value_shape(a.value);
        if (shape == ValueShape::Refused) return false;
        size_t at = scratch_.size();
        if (shape == ValueShape::Normalize) {
            auto changed = xml::normalize_attribute(a.value, scratch_);
            if (!changed) return false;
        }
        raw_.push_back({a.name, a.value, at, scratch_.size() - at, shape == ValueShape::Normalize});
    }
}

bool RecordScan::tag_attributes(const xml::Token& token) {
    // Records have a few attributes: repeated names are looked for pair by
    // pair below this count, and by the reader above it.
    constexpr size_t kPairwise = 16;
    const std::vector<xml::RawAttribute>& read = tokens_.attributes();
    if (!token.attributes_read || read.size() > kPairwise)
        return read_attributes(token.text, token.name_size);
    raw_.clear();
    scratch_.clear();
    for (size_t i = 0; i < read.size(); ++i) {
        const xml::RawAttribute& a = read[i];
        // The plain shape rules out the quote pre-scan's refusals.
        for (size_t j = 0; j < i; ++j)
            if (read[j].name == a.name) return false;
        if (a.value.size() > xml::kMaxAttributeBytes) return false;
        size_t at = scratch_.size();
        if (a.normalizes && !xml::normalize_attribute(a.value, scratch_)) return false;
        raw_.push_back({a.name, a.value, at, scratch_.size() - at, a.normalizes});
    }
    return true;
}

bool RecordScan::valid_ncname(std::string_view name) {
    // Records repeat a handful of names; each is checked once.
    for (std::string_view known : known_names_)
        if (known == name) return true;
    if (!xml::valid_name(name, false)) return false;
    if (known_names_.size() < kKnownNames) known_names_.push_back(name);
    return true;
}

std::optional<std::pair<std::string_view, std::string_view>> RecordScan::resolve(
    std::string_view qname) {
    std::string_view prefix, local = qname;
    if (size_t colon = qname.find(':'); colon != std::string_view::npos) {
        prefix = qname.substr(0, colon);
        local = qname.substr(colon + 1);
        if (!valid_ncname(prefix) || prefix == "xmlns") return std::nullopt;
    }
    if (!valid_ncname(local)) return std::nullopt;
    // The last binding of a prefix is the one in force.
    for (size_t i = scope_.size(); i-- > 0;)
        if (scope_[i].first == prefix) return std::pair{scope_[i].second, local};
    return std::nullopt;
}

bool RecordScan::declaration(const xml::Token& token) {
    // The parser's own rules for UTF-8 input; anything else is its to refuse.
    if (token.position != 0 || token.text.find('&') != std::string_view::npos) return false;
    if (!read_attributes(token.text, 3)) return false;
    auto named = [&](size_t i, std::string_view name) {
        return i < raw_.size() && raw_[i].name == name;
    };
    bool shape = named(0, "version") &&
                 (raw_.size() == 1 ||
                  (raw_.size() == 2 && (named(1, "encoding") || named(1, "standalone"))) ||
                  (raw_.size() == 3 && named(1, "encoding") && named(2, "standalone")));
    if (!shape || value(0) != "1.0") return false;
    for (size_t i = 1; i < raw_.size(); ++i) {
        std::string_view v = value(i);
        if (raw_[i].name == "encoding") {
            if (!text_util::ascii_iequals(v, "utf-8")) return false;
        } else if (v != "yes" && v != "no") {
            return false;
        }
    }
    return true;
}

bool RecordScan::root(const xml::Token& token) {
    if (!count_node() || !tag_attributes(token)) return give_up();
    for (size_t i = 0; i < raw_.size(); ++i) {
        std::string_view name = raw_[i].name;
        if (name == "xmlns" || name.starts_with("xmlns:")) {
            std::string_view prefix = name.size() == 5 ? std::string_view() : name.substr(6);
            if (name.size() > 5 && !xml::valid_name(prefix, false)) return give_up();
            if (!xml::check_binding(prefix, value(i))) return give_up();
            root_values_.emplace_back(value(i));
            scope_.emplace_back(prefix, std::string_view());
        } else if (!xml::valid_name(name, false)) {
            return give_up();  // a prefixed attribute, or a name the parser refuses
        }
    }
    // The values were copied last, so that growing the copies moved nothing
    // that a view still pointed at.
    for (size_t i = 0, d = 2; d < scope_.size(); ++i, ++d) scope_[d].second = root_values_[i];
    auto name = resolve(token.text.substr(0, token.name_size));
    std::string_view expected_uri =
        kind_ == MetadataKind::ContentTypes ? kContentTypesNamespace : kRelationshipsNamespace;
    std::string_view expected_local =
        kind_ == MetadataKind::ContentTypes ? "Types" : "Relationships";
    if (!name || name->first != expected_uri || name->second != expected_local) return give_up();
    uri_ = name->first;
    return true;
}

bool RecordScan::prolog() {
    bool first = true;
    for (;;) {
        auto token = tokens_.next();
        if (!token) return give_up();
        switch (token->kind) {
            case xml::TokenKind::Declaration:
                if (!first || !declaration(*token)) return give_up();
                break;
            case xml::TokenKind::Text:
                if (!count_node() || !text_util::all_xml_space(token->text)) return give_up();
                break;
            case xml::TokenKind::Start:
                if (!root(*token)) return false;
                state_ = State::Records;
                return true;
            case xml::TokenKind::Empty:
                if (!root(*token)) return false;
                return epilog();
            default:
                return give_up();
        }
        first = false;
    }
}

bool RecordScan::epilog() {
    for (;;) {
        auto token = tokens_.next();
        if (!token) return give_up();
        if (token->kind == xml::TokenKind::End) {
            state_ = State::Complete;
            return false;
        }
        if (token->kind != xml::TokenKind::Text || !text_util::all_xml_space(token->text))
            return give_up();
    }
}

bool RecordScan::next(RecordView& record) {
    if (state_ == State::Prolog && !prolog()) return false;
    if (state_ != State::Records) return false;
    for (;;) {
        auto token = tokens_.next();
        if (!token) return give_up();
        switch (token->kind) {
            case xml::TokenKind::Text:
                if (!count_node() || !text_util::all_xml_space(token->text)) return give_up();
                break;
            case xml::TokenKind::Close:
                return epilog();  // the tokenizer matched it to the root
            case xml::TokenKind::Start:
            case xml::TokenKind::Empty: {
                record.node = nodes_;
                if (!count_node() || !tag_attributes(*token)) return give_up();
                auto name = resolve(token->text.substr(0, token->name_size));
                if (!name || name->first != uri_ || !is_record(kind_, name->second))
                    return give_up();
                record.local = name->second;
                record.attributes.clear();
                for (size_t i = 0; i < raw_.size(); ++i) {
                    // Unprefixed names only: no namespace declarations, no
                    // attributes in a namespace.
                    std::string_view key = raw_[i].name;
                    if (key.starts_with("xmlns") || !valid_ncname(key)) return give_up();
                    record.attributes.emplace_back(key, value(i));
                }
                if (token->kind == xml::TokenKind::Start) {
                    // White space, then the record's end tag.
                    for (;;) {
                        auto inner = tokens_.next();
                        if (!inner) return give_up();
                        if (inner->kind == xml::TokenKind::Close) break;
                        if (inner->kind != xml::TokenKind::Text || !count_node() ||
                            !text_util::all_xml_space(inner->text))
                            return give_up();
                    }
                }
                return true;
            }
            default:
                return give_up();
        }
    }
}

}  // namespace package
