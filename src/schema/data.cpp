#include "schema/data.hpp"

#include <algorithm>

#include "embedded/schema_json.hpp"
#include "error.hpp"
#include "schema/image.hpp"
#include "schema/once_each.hpp"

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

// The parsed entries of image table `T`, parallel to its records.
template <image::Table T>
OnceEach<Json>& entries() {
    static auto* made = new OnceEach<Json>(image::count(T));
    return *made;
}

// The entry at words `word`, `word + 1` of record `i` of table `T`.
template <image::Table T>
const Json& entry_at(size_t i, size_t word) {
    return entries<T>().get(i, [&] { return parse(image::record(T, i).json(word)); });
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
    return i ? entry_at<image::Table::Types>(*i, image::type_field::kEntry) : kNull;
}

const Json* enum_entry(std::string_view key) {
    std::optional<size_t> i = image::position(image::Table::EnumEntries, key);
    return i ? &entry_at<image::Table::EnumEntries>(*i, image::entry_field::kEnumEntry) : nullptr;
}

const Json* enum_named(std::string_view full_name) {
    std::optional<image::Record> found = image::find(image::Table::EnumNames, full_name);
    if (!found) return nullptr;
    return &entry_at<image::Table::EnumEntries>(found->word(image::entry_field::kEnumIndex),
                                                image::entry_field::kEnumEntry);
}

const Json& section(std::string_view name) {
    std::optional<size_t> i = image::position(image::Table::Sections, name);
    return i ? entry_at<image::Table::Sections>(*i, image::entry_field::kSectionEntry) : kNull;
}

const Json& semantic_entry(size_t record) {
    return entry_at<image::Table::Semantics>(record, image::entry_field::kSemanticEntry);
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
