#include "schema/data.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "embedded/schema_json.hpp"
#include "error.hpp"
#include "schema/image.hpp"

namespace schema {
namespace {

// The data nests about a dozen levels; anything deeper is a broken text.
constexpr size_t kMaxNesting = 128;

// The deepest array/object nesting of a JSON text, found by one byte scan
// that skips string contents; the parser then never meets a deeper text.
size_t nesting_of(std::string_view text) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

const Json* parse(std::string_view text) {
    if (nesting_of(text) > kMaxNesting) panic("generated schema JSON: nesting exceeds 128 levels");
    // The parser refuses trailing characters other than spaces, tabs, line
    // feeds and carriage returns, which is what the format allows.
    try {
        return new Json(Json::parse(text.begin(), text.end()));
    } catch (const Json::exception& fault) {
        panic(std::string("generated schema JSON: ") + fault.what());
    }
}

const Json kNull;

// The parsed entries of one image table, parallel to its records: null until
// a call needs an entry. Reads go through an atomic pointer; only parsing
// takes the mutex. Kept (never freed) for the life of the process.
struct Entries {
    explicit Entries(image::Table table)
        : table(table),
          size(image::count(table)),
          values(std::make_unique<std::atomic<const Json*>[]>(size)) {}
    image::Table table;
    size_t size;
    std::unique_ptr<std::atomic<const Json*>[]> values;
    std::mutex parsing;

    // The entry at words `word`, `word + 1` of record `i`.
    const Json& at(size_t i, size_t word) {
        if (i >= size) panic("compact schema image: entry past its table");
        std::atomic<const Json*>& slot = values[i];
        if (const Json* value = slot.load(std::memory_order_acquire)) return *value;
        std::lock_guard lock(parsing);
        const Json* value = slot.load(std::memory_order_relaxed);
        if (!value) {
            value = parse(image::record(table, i).json(word));
            slot.store(value, std::memory_order_release);
        }
        return *value;
    }
};

Entries& types() {
    static Entries* entries = new Entries(image::Table::Types);
    return *entries;
}

Entries& enums() {
    static Entries* entries = new Entries(image::Table::EnumEntries);
    return *entries;
}

Entries& sections() {
    static Entries* entries = new Entries(image::Table::Sections);
    return *entries;
}

Entries& semantics() {
    static Entries* entries = new Entries(image::Table::Semantics);
    return *entries;
}

}  // namespace

const Json& schema() {
    // A failed parse throws out of the initialiser, so the next call tries
    // again; a success is kept (never freed) for the life of the process.
    static const Json* value = parse(embedded::schema_json());
    return *value;
}

const Json& type_entry(std::string_view type_id) {
    std::optional<size_t> i = image::position(image::Table::Types, type_id);
    return i ? types().at(*i, image::type_field::kEntry) : kNull;
}

const Json* enum_entry(std::string_view key) {
    std::optional<size_t> i = image::position(image::Table::EnumEntries, key);
    return i ? &enums().at(*i, image::entry_field::kEnumEntry) : nullptr;
}

const Json* enum_named(std::string_view full_name) {
    std::optional<image::Record> found = image::find(image::Table::EnumNames, full_name);
    if (!found) return nullptr;
    return &enums().at(found->word(image::entry_field::kEnumIndex), image::entry_field::kEnumEntry);
}

const Json& section(std::string_view name) {
    std::optional<size_t> i = image::position(image::Table::Sections, name);
    return i ? sections().at(*i, image::entry_field::kSectionEntry) : kNull;
}

const Json& semantic_entry(size_t record) {
    return semantics().at(record, image::entry_field::kSemanticEntry);
}

QualifiedName split_qname(std::string_view qname) {
    size_t colon = qname.find(':');
    if (colon == std::string_view::npos) return {"", qname};
    return {qname.substr(0, colon), qname.substr(colon + 1)};
}

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool is_true(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

std::string_view text_of(const Json& object, std::string_view key, std::string_view fallback) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return fallback;
    return value->get_ref<const std::string&>();
}

std::string_view namespace_uri(std::string_view prefix) {
    // The compact image carries the table's string values, so resolving a
    // name does not load the JSON.
    std::optional<image::Record> found = image::find(image::Table::Namespaces, prefix);
    return found ? found->text(2) : "";
}

ElementName element_name(std::string_view qname) {
    QualifiedName parts = split_qname(qname);
    return {namespace_uri(parts.prefix), parts.local};
}

std::string_view type_element(std::string_view type_id) {
    size_t slash = type_id.rfind('/');
    return slash == std::string_view::npos ? type_id : type_id.substr(slash + 1);
}

}  // namespace schema
