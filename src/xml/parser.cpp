// The tree builder: one loop over the tokenizer's tokens with an explicit
// stack of open elements (no recursion, whatever the nesting). Text pieces
// of one run (character data, CDATA, references) are gathered and become one
// text node; a run of a single unchanged piece stays a view into the kept
// buffer. Qualified names are resolved once per (in-scope list, name) and
// then found in a small cache.
#include "xml/parser.hpp"

#include "text_util/case.hpp"
#include "xml/document_internal.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "text_util/chars.hpp"
#include "xml/tokenizer.hpp"

namespace xml {

using Internals = DocumentInternals;
namespace {

constexpr std::string_view kVersionMessage = "Invalid or unsupported XML declaration";

void append_normalized_eols(std::string& out, std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const void* cr = std::memchr(text.data() + i, '\r', text.size() - i);
        if (!cr) {
            out.append(text.data() + i, text.size() - i);
            return;
        }
        size_t at = static_cast<size_t>(static_cast<const char*>(cr) - text.data());
        out.append(text.data() + i, at - i);
        out.push_back('\n');
        i = at + 1;
        if (i < text.size() && text[i] == '\n') ++i;
    }
}

// ------------------------------------------------------------ attributes

// One attribute of a tag: its raw name and its value, either a view into
// the tag (unchanged) or a range of the scratch buffer (normalised).
struct TagAttribute {
    std::string_view name;
    std::string_view raw_value;
    size_t at = 0, size = 0;
    bool normalized = false;
};

// Refusals found by looking at quotes alone, which outrank the attribute
// reader's: "Literal '<' in XML attribute", "XML attributes require
// separating whitespace".
Result<void> prescan_attributes(std::string_view tag, size_t offset) {
    char quote = 0;
    for (size_t i = offset; i < tag.size(); ++i) {
        char c = tag[i];
        if (quote) {
            if (c == quote) {
                quote = 0;
                if (i + 1 < tag.size() && !text_util::xml_space(tag[i + 1]))
                    return std::unexpected(
                        Error::invalid("XML attributes require separating whitespace"));
            } else if (c == '<') {
                return std::unexpected(Error::invalid("Literal '<' in XML attribute"));
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        }
    }
    return {};
}

// Reads and normalises every attribute. With `regular`, gives up (false)
// on any refusal and on any shape where the pre-scan could see something
// the reader does not (a quote in a name, `<` in a value, no whitespace
// after a value): the caller then runs the pre-scan and reads again, so
// that the refusals keep their order without a second scan of every tag.
Result<bool> read_pass(std::string_view tag, size_t offset, bool regular, AttributeReader& reader,
                       std::vector<TagAttribute>& out, std::string& scratch) {
    reader.reset(tag, offset);
    RawAttribute raw;
    for (;;) {
        auto more = reader.next(raw);
        if (!more) {
            if (regular) return false;
            return std::unexpected(std::move(more.error()));
        }
        if (!*more) return true;
        if (regular) {
            size_t after = reader.position();
            if ((after < tag.size() && !text_util::xml_space(tag[after])) || raw.odd) return false;
        }
        if (raw.value.size() > kMaxAttributeBytes) {
            if (regular) return false;
            return std::unexpected(Error::invalid("XML attribute exceeds the 1 MiB limit"));
        }
        if (!raw.normalizes) {
            out.push_back({raw.name, raw.value, 0, 0, false});
            continue;
        }
        size_t at = scratch.size();
        auto changed = normalize_attribute(raw.value, scratch);
        if (!changed) {
            if (regular) return false;
            return std::unexpected(std::move(changed.error()));
        }
        out.push_back({raw.name, raw.value, at, scratch.size() - at, *changed});
    }
}

Result<void> read_attributes(std::string_view tag, size_t offset, AttributeReader& reader,
                             std::vector<TagAttribute>& out, std::string& scratch) {
    out.clear();
    scratch.clear();
    if (TRY(read_pass(tag, offset, true, reader, out, scratch))) return {};
    TRY(prescan_attributes(tag, offset));
    out.clear();
    scratch.clear();
    TRY(read_pass(tag, offset, false, reader, out, scratch));
    return {};
}

std::string_view value_of(const TagAttribute& a, const std::string& scratch) {
    return a.normalized ? std::string_view(scratch).substr(a.at, a.size) : a.raw_value;
}

// A value the tokenizer read that needs no normalisation.
std::string_view value_of(const RawAttribute& a, const std::string&) { return a.value; }
// The value as the source wrote it, references unreplaced: what the 1 MiB
// attribute limit counts.
std::string_view raw_value_of(const TagAttribute& a) { return a.raw_value; }
std::string_view raw_value_of(const RawAttribute& a) { return a.value; }
bool normalized(const TagAttribute& a) { return a.normalized; }
bool normalized(const RawAttribute&) { return false; }

// ------------------------------------------------------------ name cache

// Whether the `n` bytes at `a` and `b` are equal: names are short, and a
// call to memcmp costs more than comparing them in two overlapping words.
inline bool same_bytes(const char* a, const char* b, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 8);
        std::memcpy(&b0, b, 8);
        std::memcpy(&a1, a + n - 8, 8);
        std::memcpy(&b1, b + n - 8, 8);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t a0, a1, b0, b1;
        std::memcpy(&a0, a, 4);
        std::memcpy(&b0, b, 4);
        std::memcpy(&a1, a + n - 4, 4);
        std::memcpy(&b1, b + n - 4, 4);
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return std::memcmp(a, b, n) == 0;
}

// The first n of 16 bytes loaded as two words, for n up to 16: masks that
// keep those bytes.
struct Mask {
    uint64_t low, high;
};
constexpr uint64_t first_bytes(size_t n) {
    if (n >= 8) return ~uint64_t{0};
    if (n == 0) return 0;
    return std::endian::native == std::endian::little ? (uint64_t{1} << (8 * n)) - 1
                                                      : ~uint64_t{0} << (8 * (8 - n));
}
constexpr std::array<Mask, 17> kFirstBytes = [] {
    std::array<Mask, 17> masks{};
    for (size_t n = 0; n < masks.size(); ++n)
        masks[n] = {first_bytes(n), first_bytes(n > 8 ? n - 8 : 0)};
    return masks;
}();

// (in-scope list, attribute flag, raw qualified name) -> NameId. Keys are
// views into the kept buffer, so entries need no copies; each keeps its
// hash's low half, which filters probes without reading the key and places
// the entry again when the table grows.
class NameCache {
public:
    // The front holds about one entry per 32 bytes of input, between 64
    // and 1024: a small document does not pay for clearing a large one.
    // `text` is the parsed text, followed by its NUL.
    explicit NameCache(std::string_view text)
        : recent_bits_(std::clamp<size_t>(std::bit_width(text.size() / 32), 6, kMaxRecentBits)),
          recent_(size_t{1} << recent_bits_),
          begin_(text.data()),
          limit_(text.data() + text.size() + 1) {}

    [[gnu::always_inline]] Result<NameId> resolve(Document& document, ScopeId scope,
                                                  std::string_view qname, bool attribute) {
        uint32_t key = scope * 2 + (attribute ? 1 : 0);
        // A document repeats a few dozen names: a direct-mapped front
        // answers most lookups with one compare. It holds names of up to 16
        // bytes in two words, read from the text with one load each and
        // masked to the name, so that neither the hash nor the compare
        // branches on the length or reads the name's first occurrence
        // (long out of the cache). Other names, and inputs that collide
        // there, go to the keyed table below.
        const size_t n = qname.size();
        if (n - 1 < kWordBytes && qname.data() >= begin_ && qname.data() + kWordBytes <= limit_) {
            uint64_t low, high;
            std::memcpy(&low, qname.data(), 8);
            std::memcpy(&high, qname.data() + 8, 8);
            low &= kFirstBytes[n].low;
            high &= kFirstBytes[n].high;
            Recent& recent = recent_[front_slot(low, high, key)];
            if (recent.low == low && recent.high == high && recent.key == key && recent.size == n)
                return recent.id;
            return refill(document, key, qname, attribute, recent, low, high);
        }
        return lookup(document, key, qname, attribute);
    }

private:
    static constexpr size_t kWordBytes = 16;
    struct Recent {
        uint64_t low = 0, high = 0;
        uint32_t key = 0;
        uint32_t size = 0;  // an empty entry matches no name
        NameId id = 0;
    };
    static constexpr size_t kMaxRecentBits = 10;

    size_t front_slot(uint64_t low, uint64_t high, uint32_t key) const {
        uint64_t word = low ^ std::rotl(high * 0x9E3779B97F4A7C15ull, 29) ^
                        (static_cast<uint64_t>(key) * 0xC2B2AE3D27D4EB4Full);
        return static_cast<size_t>((word * 0xD6E8FEB86659FD93ull) >> (64 - recent_bits_));
    }

    // A front miss: the keyed table's answer, kept in `recent`.
    [[gnu::noinline]] Result<NameId> refill(Document& document, uint32_t key,
                                            std::string_view qname, bool attribute, Recent& recent,
                                            uint64_t low, uint64_t high) {
        NameId id = TRY(lookup(document, key, qname, attribute));
        recent = {low, high, key, static_cast<uint32_t>(qname.size()), id};
        return id;
    }

    // Out of line, so that the front's hit path stays small enough to inline.
    [[gnu::noinline]] Result<NameId> lookup(Document& document, uint32_t key,
                                            std::string_view qname, bool attribute) {
        if (table_.empty()) table_.resize(256);
        size_t mask = table_.size() - 1;
        const auto tag = static_cast<uint32_t>(hash_text(qname, key));
        size_t i = tag & mask;
        for (;; i = (i + 1) & mask) {
            Entry& e = table_[i];
            if (!e.data) break;
            if (e.tag == tag && e.key == key && e.size == qname.size() &&
                same_bytes(e.data, qname.data(), qname.size()))
                return e.id;
        }
        NameId id = TRY(Internals::resolve_name(document, key / 2, qname, attribute));
        if (qname.empty()) return id;
        table_[i] = {qname.data(), static_cast<uint32_t>(qname.size()), key, id, tag};
        if (++used_ * 2 > table_.size()) grow();
        return id;
    }

    struct Entry {
        const char* data = nullptr;
        uint32_t size = 0;
        uint32_t key = 0;
        NameId id = 0;
        uint32_t tag = 0;
    };

    void grow() {
        std::vector<Entry> old = std::move(table_);
        table_.assign(old.size() * 2, Entry{});
        size_t mask = table_.size() - 1;
        for (const Entry& e : old) {
            if (!e.data) continue;
            size_t i = e.tag & mask;
            while (table_[i].data) i = (i + 1) & mask;
            table_[i] = e;
        }
    }

    size_t recent_bits_;
    std::vector<Recent> recent_;
    const char* begin_;
    const char* limit_;
    std::vector<Entry> table_;
    size_t used_ = 0;
};

// NameId -> a small id of its (URI, local name), and the duplicate check of
// one tag's attributes by those ids: a mark per id holding the number of
// the tag that last used it, so no set is built or cleared per tag.
class ExpandedNames {
public:
    uint32_t of(const Document& document, NameId name) {
        if (name < ids_.size() && ids_[name] != UINT32_MAX) return ids_[name];
        return first_of(document, name);
    }

    // Starts the duplicate check of another tag.
    void next_tag() { ++tag_; }
    // Whether the tag has used `expanded` already; marks it used.
    bool repeated(uint32_t expanded) {
        if (marks_[expanded] == tag_) return true;
        marks_[expanded] = tag_;
        return false;
    }

private:
    [[gnu::noinline]] uint32_t first_of(const Document& document, NameId name) {
        if (name >= ids_.size()) ids_.resize(name + 1, UINT32_MAX);
        uint32_t& id = ids_[name];
        if (id == UINT32_MAX) {
            NameView v = document.name_of(name);
            const uint64_t hash = hash_parts(v.uri, v.local);
            auto same = [&](uint32_t e) {
                NameView w = document.name_of(first_[e]);
                return w.local == v.local && w.uri == v.uri;
            };
            if (std::optional<uint32_t> found = index_.find(hash, same)) {
                id = *found;
            } else {
                id = static_cast<uint32_t>(first_.size());
                first_.push_back(name);
                marks_.push_back(0);
                index_.insert(hash, id);
            }
        }
        return id;
    }

    std::vector<uint32_t> ids_;
    std::vector<NameId> first_;  // expanded id -> the first NameId seen with it
    // expanded id -> the last tag using it; tags count from 1 and stay below
    // the slot limit, so the counter does not wrap.
    std::vector<uint32_t> marks_;
    uint32_t tag_ = 0;
    FlatIndex index_;  // hash_parts(uri, local) -> expanded id
};

// ------------------------------------------------------------ builder

class Builder {
public:
    Builder(Document& document, std::string_view text, std::string_view encoding, size_t depth)
        : doc_(document),
          tokens_(text, true),
          encoding_(encoding),
          depth_(depth),
          open_(depth),
          names_(text) {}

    Result<void> run();

private:
    struct Open {
        NodeId id;
        ScopeId scope;
    };

    std::optional<NodeId> parent() const {
        return open_count_ == 0 ? std::nullopt : std::optional<NodeId>(open_[open_count_ - 1].id);
    }
    uint32_t parent_slot() const {
        return open_count_ == 0 ? Internals::kNone
                                : static_cast<uint32_t>(open_[open_count_ - 1].id);
    }

    Result<void> text_piece(std::string_view piece, bool carriage_return);
    Result<void> reference(std::string_view name);
    Result<void> begin_run();
    // Ends the text run, if one is open, with its node.
    void flush() {
        if (run_open_) add_run();
    }
    void add_run();
    Result<void> element(const Token& token);
    bool plain_attributes(const std::vector<RawAttribute>& raw);
    template <class Attribute>
    Result<void> add_element(const Token& token, const std::vector<Attribute>& attributes,
                             bool plain);
    Result<ScopeId> scope_for(ScopeId base);
    Result<void> comment(const Token& token);
    Result<void> instruction(const Token& token);
    Result<void> declaration(const Token& token);

    Document& doc_;
    Tokenizer tokens_;
    std::string_view encoding_;
    size_t depth_;
    // The open elements: a stack of at most depth_ entries, allocated once.
    std::vector<Open> open_;
    size_t open_count_ = 0;

    // The text run being gathered: a view while it is one unchanged piece,
    // else the run buffer.
    bool run_open_ = false;
    bool run_owned_ = false;
    std::string_view run_view_;
    std::string run_buffer_;

    AttributeReader reader_;
    std::vector<TagAttribute> tag_attributes_;
    std::string scratch_;
    std::vector<Binding> declarations_;
    std::vector<StoredAttribute> stored_;
    NameCache names_;
    ExpandedNames expanded_;
    // (base list, declarations) -> list; lists are never freed during a
    // parse, so the ids stay valid.
    std::unordered_map<std::string, ScopeId, TextHash, std::equal_to<>> scopes_;
    std::string scope_key_;
};

Result<void> Builder::run() {
    for (;;) {
        // Read in place: copying the token out of the result reloads what
        // next() has just stored, in wider loads that stall on those stores.
        Result<Token> next = tokens_.next();
        if (!next) [[unlikely]]
            return std::unexpected(std::move(next.error()));
        const Token& token = *next;
        switch (token.kind) {
            case TokenKind::Text:
                if (token.cdata_end)
                    return std::unexpected(Error::invalid("Literal ']]>' in XML text"));
                if (open_count_ == 0) {
                    for (char c : token.text)
                        if (!text_util::xml_space(c))
                            return std::unexpected(
                                Error::invalid("Character data outside the document element"));
                }
                TRY(text_piece(token.text, token.carriage_return));
                break;
            case TokenKind::CData:
                if (open_count_ == 0)
                    return std::unexpected(Error::invalid("CDATA outside the document element"));
                TRY(text_piece(token.text, token.carriage_return));
                break;
            case TokenKind::Reference:
                if (open_count_ == 0)
                    return std::unexpected(
                        Error::invalid("Entity reference outside the document element"));
                TRY(reference(token.text));
                break;
            case TokenKind::Start:
            case TokenKind::Empty:
                flush();
                TRY(element(token));
                break;
            case TokenKind::Close:
                flush();
                --open_count_;  // the tokenizer matched it to the innermost open tag
                break;
            case TokenKind::Comment:
                flush();
                TRY(comment(token));
                break;
            case TokenKind::Instruction:
                flush();
                TRY(instruction(token));
                break;
            case TokenKind::Declaration:
                if (open_count_ != 0)
                    return std::unexpected(
                        Error::invalid("XML declaration must occur at the start"));
                flush();
                TRY(declaration(token));
                break;
            case TokenKind::Doctype:
                return std::unexpected(Error::invalid("DTD processing is disabled"));
            case TokenKind::End:
                flush();
                if (open_count_ != 0)
                    return std::unexpected(Error::invalid("Unclosed XML element"));
                return Internals::set_root(doc_);
        }
    }
}

// A run's node is created when the run ends, but its slot is accounted for
// when the run starts, so the slot limit is refused where a node would be
// added.
Result<void> Builder::begin_run() {
    if (doc_.slot_count() >= kMaxSlots) return std::unexpected(Error::invalid(kSlotLimitMessage));
    run_open_ = true;
    run_owned_ = false;
    run_view_ = {};
    return {};
}

Result<void> Builder::text_piece(std::string_view piece, bool carriage_return) {
    if (!run_open_) {
        TRY(begin_run());
        if (!carriage_return) {
            run_view_ = piece;
            return {};
        }
        run_buffer_.clear();
        run_owned_ = true;
    } else if (!run_owned_) {
        run_buffer_.assign(run_view_);
        run_owned_ = true;
    }
    if (carriage_return)
        append_normalized_eols(run_buffer_, piece);
    else
        run_buffer_.append(piece);
    return {};
}

Result<void> Builder::reference(std::string_view name) {
    uint32_t code;
    if (!name.empty() && name[0] == '#') {
        code = TRY(char_reference(name.substr(1)));
        if (!legal_char(code)) return std::unexpected(Error::invalid("Illegal XML character"));
    } else if (char c = predefined_entity(name)) {
        code = static_cast<unsigned char>(c);
    } else {
        return std::unexpected(Error::invalid("DTD and custom entities are disabled"));
    }
    // A referenced character is not in the buffer: the run must own a copy.
    if (!run_open_) {
        TRY(begin_run());
        run_buffer_.clear();
        run_owned_ = true;
    } else if (!run_owned_) {
        run_buffer_.assign(run_view_);
        run_owned_ = true;
    }
    append_utf8(run_buffer_, code);
    return {};
}

void Builder::add_run() {
    run_open_ = false;
    Str text = run_owned_ ? Internals::store(doc_, run_buffer_) : Internals::borrowed(run_view_);
    // begin_run refused the slot limit, and no node was added since.
    Internals::append_text(doc_, parent_slot(), text);
}

// The list of an element declaring `declarations_` under `base`. The same
// declarations under the same list give the same list, so each pair is
// built once: many elements redeclaring namespaces under a long list cost
// no copy of it each.
Result<ScopeId> Builder::scope_for(ScopeId base) {
    scope_key_.assign(reinterpret_cast<const char*>(&base), sizeof base);
    for (const Binding& d : declarations_) {
        scope_key_.append(d.prefix).push_back('\0');
        scope_key_.append(d.uri).push_back('\0');
    }
    if (auto it = scopes_.find(std::string_view(scope_key_)); it != scopes_.end())
        return it->second;
    ScopeId scope = TRY(Internals::scope_with_checked(doc_, base, declarations_));
    scopes_.emplace(scope_key_, scope);
    return scope;
}

// Most tags come with their attributes read by the tokenizer (one pass over
// the tag), used as they are when no value needs normalising. Whatever that
// quick way refuses, the tag is read and built again the general way, whose
// checks run in the order that picks the message.
Result<void> Builder::element(const Token& token) {
    if (open_count_ >= depth_) return std::unexpected(Error::invalid(kDepthMessage));
    if (token.attributes_read) {
        if (!tokens_.attributes_normalize()) {
            if (add_element(token, tokens_.attributes(), true)) return {};
        } else if (plain_attributes(tokens_.attributes()) &&
                   add_element(token, tag_attributes_, true)) {
            return {};
        }
    }
    TRY(read_attributes(token.text, token.name_size, reader_, tag_attributes_, scratch_));
    return add_element(token, tag_attributes_, false);
}

// The tokenizer's attributes as read_attributes gives them; false for a
// value the general way must look at (refused by normalisation).
bool Builder::plain_attributes(const std::vector<RawAttribute>& raw) {
    tag_attributes_.clear();
    scratch_.clear();
    for (const RawAttribute& a : raw) {
        if (!a.normalizes) {
            tag_attributes_.push_back({a.name, a.value, 0, 0, false});
            continue;
        }
        size_t at = scratch_.size();
        auto changed = normalize_attribute(a.value, scratch_);
        if (!changed) return false;
        tag_attributes_.push_back({a.name, a.value, at, scratch_.size() - at, *changed});
    }
    return true;
}

// Namespace declarations of one plain tag checked for repeats pair by pair.
constexpr size_t kPairwiseDeclarations = 64;

// Builds the element of `token` from its attributes. `plain`: they come
// from the tokenizer, whose raw names were not checked for repeats nor their
// raw values for length, so those are refused here (any refusal sends the
// caller the general way; other repeated names end as repeated expanded
// names). The length is the raw one, as the general reader counts it: a
// value whose references shrink it under the limit is still refused.
template <class Attribute>
Result<void> Builder::add_element(const Token& token, const std::vector<Attribute>& attributes,
                                  bool plain) {
    ScopeId base = open_count_ == 0 ? Document::kBaseScope : open_[open_count_ - 1].scope;
    std::string_view qname = token.text.substr(0, token.name_size);

    // Namespace declarations, all bound before any name of the tag is
    // resolved.
    ScopeId scope = base;
    declarations_.clear();
    for (const Attribute& a : attributes) {
        if (!a.name.starts_with("xmlns")) continue;
        std::string_view prefix;
        if (a.name.size() == 5) {
            prefix = "";
        } else if (a.name[5] == ':') {
            prefix = a.name.substr(6);
            // check_binding checks a prefix first, but takes an empty one
            // for the default namespace.
            if (prefix.empty()) TRY(check_local(prefix));
        } else {
            continue;
        }
        if (plain && raw_value_of(a).size() > kMaxAttributeBytes)
            return std::unexpected(Error::invalid("attribute too long"));
        std::string_view uri = value_of(a, scratch_);
        TRY(check_binding(prefix, uri));
        if (plain) {
            // Repeats are looked for pair by pair among a few declarations;
            // a tag with more goes the general way, whose reader finds
            // repeated names through an index in linear time.
            if (declarations_.size() >= kPairwiseDeclarations)
                return std::unexpected(Error::invalid("many namespace declarations"));
            for (const Binding& d : declarations_)
                if (d.prefix == prefix)
                    return std::unexpected(Error::invalid("repeated namespace declaration"));
        }
        declarations_.push_back({std::string(prefix), std::string(uri)});
    }
    if (!declarations_.empty()) scope = TRY(scope_for(base));

    NameId name = TRY(names_.resolve(doc_, scope, qname, false));

    // Gathered by index into a buffer that only grows (no per-attribute
    // push_back call), then appended to the document's pool at once.
    if (stored_.size() < attributes.size()) stored_.resize(attributes.size());
    size_t count = 0;
    expanded_.next_tag();
    for (const Attribute& a : attributes) {
        if (a.name.starts_with("xmlns") && (a.name.size() == 5 || a.name[5] == ':')) continue;
        if (plain && raw_value_of(a).size() > kMaxAttributeBytes)
            return std::unexpected(Error::invalid("attribute too long"));
        Result<NameId> attribute = names_.resolve(doc_, scope, a.name, true);
        if (!attribute) return std::unexpected(std::move(attribute.error()));
        if (expanded_.repeated(expanded_.of(doc_, *attribute)))
            return std::unexpected(Error::invalid("Duplicate expanded XML attribute"));
        Str value = normalized(a) ? Internals::store(doc_, value_of(a, scratch_))
                                  : Internals::borrowed(value_of(a, scratch_));
        stored_[count++] = {*attribute, value};
    }

    if (doc_.slot_count() >= kMaxSlots) return std::unexpected(Error::invalid(kSlotLimitMessage));
    if (count != 0) {
        std::vector<StoredAttribute>& pool = Internals::attribute_pool(doc_);
        pool.insert(pool.end(), stored_.begin(), stored_.begin() + static_cast<ptrdiff_t>(count));
    }
    NodeId id = Internals::append_element(doc_, parent_slot(), name, scope, count);
    if (token.kind == TokenKind::Start) open_[open_count_++] = {id, scope};
    return {};
}

Result<void> Builder::comment(const Token& token) {
    std::string_view content = token.text;
    std::string normalized;
    if (token.carriage_return) {
        append_normalized_eols(normalized, content);
        content = normalized;
    }
    TRY(check_value(content));
    if (content.find("--") != std::string_view::npos || content.ends_with('-'))
        return std::unexpected(Error::invalid("Invalid XML comment"));
    Str text =
        token.carriage_return ? Internals::store(doc_, content) : Internals::borrowed(content);
    TRY(Internals::add_comment(doc_, parent(), text));
    return {};
}

Result<void> Builder::instruction(const Token& token) {
    std::string_view text = token.text;
    size_t end = 0;
    while (end < text.size() && !text_util::xml_space(text[end])) ++end;
    std::string_view target = text.substr(0, end);
    std::string_view rest = text.substr(end);
    // The target ends at the first whitespace, so anything after it begins
    // with whitespace; kept as a check for the day the target rule changes.
    if (!rest.empty() && !text_util::xml_space(rest[0]))
        return std::unexpected(
            Error::invalid("XML processing-instruction data requires whitespace"));
    if (!rest.empty()) rest.remove_prefix(1);
    std::string normalized;
    if (rest.find('\r') != std::string_view::npos) {
        append_normalized_eols(normalized, rest);
        rest = normalized;
    }
    TRY(check_pi(target, rest));
    Str data = normalized.empty() ? Internals::borrowed(rest) : Internals::store(doc_, rest);
    TRY(Internals::add_pi(doc_, parent(), Internals::borrowed(target), data));
    return {};
}

Result<void> Builder::declaration(const Token& token) {
    if (token.position != 0 || doc_.declaration())
        return std::unexpected(Error::invalid("XML declaration must occur at the start"));
    TRY(read_attributes(token.text, 3, reader_, tag_attributes_, scratch_));
    const auto& a = tag_attributes_;
    auto named = [&](size_t i, std::string_view name) { return i < a.size() && a[i].name == name; };
    bool shape =
        named(0, "version") &&
        (a.size() == 1 || (a.size() == 2 && (named(1, "encoding") || named(1, "standalone"))) ||
         (a.size() == 3 && named(1, "encoding") && named(2, "standalone")));
    if (!shape || value_of(a[0], scratch_) != "1.0")
        return std::unexpected(Error::invalid(kVersionMessage));
    if (token.text.find('&') != std::string_view::npos)
        return std::unexpected(Error::invalid("Entity reference in XML declaration"));
    Declaration declaration;
    for (size_t i = 1; i < a.size(); ++i) {
        std::string_view value = value_of(a[i], scratch_);
        if (a[i].name == "encoding") {
            std::string upper = text_util::ascii_upper(value);
            if (upper != encoding_ && !(encoding_.starts_with("UTF-16") && upper == "UTF-16"))
                return std::unexpected(Error::invalid(
                    "XML encoding declaration does not match supported UTF-8/UTF-16 input"));
        } else {
            if (value != "yes" && value != "no")
                return std::unexpected(Error::invalid("Invalid XML standalone declaration"));
            declaration.standalone = std::string(value);
        }
    }
    Internals::set_declaration(doc_, std::move(declaration));
    return {};
}

// Parses a checked text that `document` keeps (it ends in a NUL); `counts`
// are the text's when the decoding pass gathered them.
Result<Document> build(Document&& document, std::string_view text, std::string_view encoding,
                       size_t depth, const std::optional<MarkupCounts>& counts) {
    // Every attribute needs a `=` and at least four bytes. A close bound
    // keeps the arrays small enough for the allocator to reuse the memory of
    // a tree freed before (very large arrays get fresh pages every time).
    MarkupCounts bounds = counts ? *counts : markup_counts(text);
    Internals::reserve(document, bounds.nodes(), std::min(bounds.equals, text.size() / 4));
    Builder builder(document, text, encoding, depth);
    TRY(builder.run());
    return std::move(document);
}

Result<Document> build(std::string&& text, std::string_view encoding, size_t depth,
                       const std::optional<MarkupCounts>& counts = std::nullopt) {
    Document document;
    size_t size = text.size();
    const char* data = Internals::keep(document, std::move(text));
    return build(std::move(document), {data, size}, encoding, depth, counts);
}

}  // namespace

Result<Document> parse_bytes_limited(std::string_view bytes, size_t limit, size_t depth) {
    if (bytes.size() > limit)
        return std::unexpected(Error::invalid("XML exceeds the input byte limit"));
    Decoded decoded = TRY(decode(bytes));
    if (decoded.text.size() > limit)
        return std::unexpected(Error::invalid("XML exceeds the decoded byte limit"));
    return build(std::move(decoded.text), decoded.encoding, depth, decoded.counts);
}

Result<Document> parse_shared(std::shared_ptr<const std::string> bytes, size_t limit,
                              size_t depth) {
    if (bytes->size() > limit)
        return std::unexpected(Error::invalid("XML exceeds the input byte limit"));
    Decoded decoded = TRY(decode(*bytes, false));
    if (!decoded.in_place) {
        if (decoded.text.size() > limit)
            return std::unexpected(Error::invalid("XML exceeds the decoded byte limit"));
        return build(std::move(decoded.text), decoded.encoding, depth, decoded.counts);
    }
    Document document;
    std::string_view text = *bytes;
    Internals::keep_shared(document, std::move(bytes));
    return build(std::move(document), text, decoded.encoding, depth, decoded.counts);
}

Result<Document> parse_copy(std::string_view bytes, size_t limit, size_t depth,
                            std::shared_ptr<const std::string>& input) {
    if (bytes.size() > limit)
        return std::unexpected(Error::invalid("XML exceeds the input byte limit"));
    Decoded decoded = TRY(decode(bytes));
    if (decoded.text.size() > limit)
        return std::unexpected(Error::invalid("XML exceeds the decoded byte limit"));
    if (decoded.encoding == kUtf8 && !bytes.starts_with("\xEF\xBB\xBF")) {
        // The decoded text is the input itself: one buffer for both.
        auto shared = std::make_shared<const std::string>(std::move(decoded.text));
        std::string_view text = *shared;
        input = shared;
        Document document;
        Internals::keep_shared(document, std::move(shared));
        return build(std::move(document), text, kUtf8, depth, decoded.counts);
    }
    input = std::make_shared<const std::string>(bytes);
    return build(std::move(decoded.text), decoded.encoding, depth, decoded.counts);
}

Result<Document> parse_encoded(std::string_view text, std::string_view encoding, size_t depth) {
    TRY(check_text(text));
    return build(std::string(text), encoding, depth);
}

Result<std::vector<std::pair<std::string, std::string>>> attributes(std::string_view tag,
                                                                    size_t offset) {
    AttributeReader reader;
    std::vector<TagAttribute> read;
    std::string scratch;
    TRY(read_attributes(tag, offset, reader, read, scratch));
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(read.size());
    for (const TagAttribute& a : read)
        out.emplace_back(std::string(a.name), std::string(value_of(a, scratch)));
    return out;
}

std::string normalize_eols(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_normalized_eols(out, text);
    return out;
}

Result<void> check_pi(std::string_view target, std::string_view data) {
    TRY(check_value(data));
    bool reserved = text_util::ascii_iequals(target, "xml");
    if (!valid_name(target, true) || reserved)
        return std::unexpected(
            Error::invalid("Invalid or reserved XML processing-instruction target"));
    if (data.find("?>") != std::string_view::npos)
        return std::unexpected(Error::invalid("Processing instruction contains '?>'"));
    return {};
}

}  // namespace xml
