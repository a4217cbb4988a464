/*
 * Sets a custom XML data item related from the main part. It first takes the item and properties
 * relationship types, the properties content type and the ds namespace from the declared part
 * classes and schema data. It then searches the main part's item relationships for an item whose
 * properties part carries the same upper-cased itemID, and replaces that item's payload if one is
 * found. Otherwise it picks the first number n at which both part names are free, builds a
 * properties document, and adds both parts, then the relationship from item to properties, then
 * the one from the main part to the item.
 */
#include "package_schema/custom_xml.hpp"

#include <vector>

#include "package_schema/declared.hpp"
#include "schema/data.hpp"
#include "text_util/case.hpp"

namespace package_schema {
namespace {

constexpr std::string_view kItemContentType = "application/xml";

struct ItemTypes {
    std::string_view item_relationship;
    std::string_view props_relationship;
    std::string_view props_content_type;
    std::string_view ds;
};

// Fails if either part class is not declared in the schema data.
Result<ItemTypes> item_types() {
    PartClass item = TRY(declared_class("CustomXmlPart"));
    PartClass props = TRY(declared_class("CustomXmlPropertiesPart"));
    return ItemTypes{item.relationship_type, props.relationship_type, props.content_type,
                     schema::namespace_uri("ds")};
}

// The item part (of the main part's relationships) whose properties part
// carries the item id `key`, compared upper-cased.
Result<std::optional<std::string>> find_item(package::PackageData& data, const ItemTypes& types,
                                             const std::string& key) {
    // External relationships are skipped at both levels, and the first match in relationship order
    // wins. An item without a matching properties part is passed over. A properties part whose
    // root is not live ends the whole search with a stale error.
    for (const package::Relationship& r : TRY(data.relationships(data.main()))) {
        if (r.type != types.item_relationship || r.target_mode == "External") continue;
        std::string item = TRY(data.relationship_target(data.main(), r.target));
        for (const package::Relationship& p : TRY(data.relationships(item))) {
            if (p.type != types.props_relationship || p.target_mode == "External") continue;
            std::string props = TRY(data.relationship_target(item, p.target));
            xml::Xml handle = TRY(data.load_xml(props));
            xml::XmlRead read = TRY(handle.read());
            xml::NodeId root = read->root();
            if (!read->live(root)) return std::unexpected(xml::stale());
            std::optional<std::string_view> id = read->attribute(root, types.ds, "itemID");
            // key is already upper-cased, so a stored id of "{abc}" matches an id given as
            // "{ABC}".
            if (id && text_util::unicode_upper(*id) == key) return item;
        }
    }
    return std::nullopt;
}

// Builds a datastoreItem element with ds:itemID set to the upper-cased key. When a schema URI is
// given, it also adds schemaRefs and schemaRef elements with ds:uri. Each element declares the
// base namespaces plus ds.
Result<std::string> properties_xml(const ItemTypes& types, const std::string& key,
                                   std::optional<std::string_view> schema_uri) {
    auto element = [&](std::string_view local) {
        xml::Element out;
        out.name = {std::string(types.ds), std::string(local), "ds"};
        out.namespaces = xml::base_namespaces();
        out.namespaces.push_back({"ds", std::string(types.ds)});
        return out;
    };
    xml::Document document = xml::Document::from_element(element("datastoreItem"));
    xml::NodeId root = document.root();
    TRY(document.set_attribute(root, types.ds, "itemID", key, "ds"));
    if (schema_uri) {
        xml::NodeId refs = TRY(document.add(root, xml::NewNode::of(element("schemaRefs"))));
        xml::NodeId ref = TRY(document.add(refs, xml::NewNode::of(element("schemaRef"))));
        TRY(document.set_attribute(ref, types.ds, "uri", *schema_uri, "ds"));
    }
    return xml::Document::serialize(document);
}

}  // namespace

// On replacement only the payload changes, so schema_uri and the existing properties part are left
// as they are.
Result<std::string> set_custom_xml(package::PackageData& data, std::string_view item_id,
                                   std::string_view bytes,
                                   std::optional<std::string_view> schema_uri) {
    ItemTypes types = TRY(item_types());
    // Item ids end up in an attribute, which the tree limits far below this.
    if (item_id.size() > xml::kMaxValueBytes)
        return std::unexpected(Error::invalid("XML exceeds the 32 MiB limit"));
    std::string key = text_util::unicode_upper(item_id);
    if (std::optional<std::string> item = TRY(find_item(data, types, key))) {
        TRY(data.replace_part(*item, bytes));
        return *item;
    }
    std::string item, props;
    // Example: with item1.xml taken but itemProps1.xml free, n = 1 is still skipped. If items 1
    // and 2 are both taken, the result is item3 and itemProps3.
    for (uint64_t n = 1;; ++n) {
        item = "/customXml/item" + std::to_string(n) + ".xml";
        props = "/customXml/itemProps" + std::to_string(n) + ".xml";
        if (!data.existing(item) && !data.existing(props)) break;
    }
    std::string props_bytes = TRY(properties_xml(types, key, schema_uri));
    // Both parts are added before the relationships that point at them.
    TRY(data.add_part(item, kItemContentType, bytes));
    TRY(data.add_part(props, types.props_content_type, props_bytes));
    TRY(data.add_relationship(item, types.props_relationship, props, "Internal", std::nullopt));
    TRY(data.add_relationship(data.main(), types.item_relationship, item, "Internal",
                              std::nullopt));
    return item;
}

}  // namespace package_schema
