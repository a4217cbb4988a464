/*
 * Builds the part index by reading every row of the schema image's Parts table once, keying each
 * class's root element and its permits by the class text. The permits of a row are a contiguous
 * run of the Permits table, found by a begin offset and a count. part_index keeps the result in a
 * function-local static, so it is built once, and rules and part_root read from it.
 * part_class_entry and class_by_content instead read the image directly on each call.
 */
#include "package_schema/part_index.hpp"

#include "schema/image.hpp"

namespace package_schema {
namespace {

namespace image = schema::image;
namespace part_field = image::part_field;
namespace permit_field = image::permit_field;

// The namespace text decides whether the class has a root at all; without it the local name is not
// read and the class maps to none, which part_root turns into Unsupported.
std::optional<ElementName> class_root(const image::Record& entry) {
    std::optional<std::string_view> uri = entry.optional_text(part_field::kRootUri);
    if (!uri) return std::nullopt;
    return ElementName{*uri, entry.text(part_field::kRootLocal)};
}

PermitMap class_permits(const image::Record& entry) {
    PermitMap permits;
    // The permits of one class are rows begin through begin+count-1 of the Permits table; for
    // example, begin 12 and count 3 read rows 12, 13 and 14.
    size_t begin = entry.word(part_field::kPermitBegin);
    size_t size = entry.word(part_field::kPermitCount);
    permits.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        image::Record permit = image::record(image::Table::Permits, begin + i);
        // emplace keeps the first permit for a relationship type, so a later row in the same run
        // with the same type is dropped.
        permits.emplace(permit.text(permit_field::kRelationshipType),
                        Permit{permit.text(permit_field::kChildClass),
                               permit.optional_text(permit_field::kChildName),
                               permit.word(permit_field::kItem)});
    }
    return permits;
}

PartIndex build() {
    PartIndex index;
    size_t total = image::count(image::Table::Parts);
    index.class_roots.reserve(total);
    index.permitted.reserve(total);
    for (size_t i = 0; i < total; ++i) {
        image::Record entry = image::record(image::Table::Parts, i);
        std::string_view part_class = entry.text(part_field::kClass);
        // emplace keeps the first row for a class name if two rows share one.
        index.class_roots.emplace(part_class, class_root(entry));
        index.permitted.emplace(part_class, class_permits(entry));
    }
    return index;
}

}  // namespace

const PartIndex& part_index() {
    // A magic static: built by the first caller while the others wait.
    static const PartIndex index = build();
    return index;
}

const PermitMap& rules(std::optional<std::string_view> part_class) {
    const PartIndex& index = part_index();
    // A class given as none is looked up under the empty string, so it gets whatever is stored for
    // that key, or `empty`.
    auto found = index.permitted.find(part_class.value_or(""));
    return found == index.permitted.end() ? index.empty : found->second;
}

Result<ElementName> part_root(std::string_view part_class) {
    const PartIndex& index = part_index();
    auto found = index.class_roots.find(part_class);
    const std::optional<ElementName>* root =
        found == index.class_roots.end() ? nullptr : &found->second;
    // A known class stored with no root and a class the index lacks both end in the same
    // Unsupported error.
    if (!root || !root->has_value())
        return std::unexpected(Error::unsupported("No unambiguous XML root descriptor for " +
                                                  std::string(part_class)));
    return root->value();
}

std::optional<PartClass> part_class_entry(std::string_view part_class) {
    // Read from the image on every call, not from the built index.
    std::optional<image::Record> entry = image::find(image::Table::Parts, part_class);
    if (!entry) return std::nullopt;
    return PartClass{entry->text(part_field::kClass), entry->text(part_field::kRelationshipType),
                     entry->text(part_field::kContentType), entry->text(part_field::kTarget)};
}

std::optional<std::string_view> class_by_content(std::string_view type,
                                                 std::string_view content_type) {
    std::optional<std::string_view> found;
    size_t total = image::count(image::Table::Parts);
    for (size_t i = 0; i < total; ++i) {
        image::Record entry = image::record(image::Table::Parts, i);
        // Both texts are compared as optionals, so a row missing either text never matches.
        if (entry.optional_text(part_field::kRelationshipType) != type ||
            entry.optional_text(part_field::kContentType) != content_type)
            continue;
        // A second match makes the pair ambiguous: the scan stops and gives none, just as it does
        // when nothing matches.
        if (found) return std::nullopt;
        found = entry.text(part_field::kClass);
    }
    return found;
}

}  // namespace package_schema
