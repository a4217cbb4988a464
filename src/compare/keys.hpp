// Structural keys: canonical, self-contained values copied out of a tree so
// that two pieces of WordprocessingML can be compared and hashed without
// touching either tree again. Names count by namespace and local name (not
// prefix), attributes as a sorted list, the in-scope namespace bindings as a
// sorted list; revision-save and paragraph identifiers can be left out and
// hyperlink relationship ids replaced by their targets.
//
// A key is held flat, as the pre-order walk of its subtree with an explicit
// close item per element, which is a one-to-one image of the tree: equal
// walks are equal trees. The walk is one byte string, so a key costs about
// what its texts cost, and comparing or hashing it is one pass. Namespace lists are interned by the
// Keys builder that made the key, so keys are compared only with keys of the same builder (one per
// comparison).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "xml/document.hpp"

namespace compare {

using xml::NodeId;

inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Relationship id -> hyperlink target, for the main document part.
using LinkTargets = std::map<std::string, std::string, std::less<>>;

struct Triple {
    std::string uri, local, value;
    bool operator==(const Triple&) const = default;
};

// The key's pre-order walk written as one byte string: per element an open
// item (namespace URI, local name, the sorted attribute triples, the
// interned namespace list) and a close item, per text, comment and
// processing instruction an item with its texts; every text is written with
// its length, so equal strings are equal walks.
struct Key {
    std::string bytes;
    bool operator==(const Key&) const = default;
};

uint64_t hash(const Key& key);

// Paragraphs by their projected text, any other block by its key.
struct Block {
    bool paragraph = false;
    std::string text;
    Key key;
    bool operator==(const Block&) const = default;
};

uint64_t hash(const Block& block);

// The comparison value of a property element; an absent element and an
// empty one are equal.
struct Properties {
    std::vector<Triple> attributes;
    Key children;             // the children's walks, one after the other
    uint32_t namespaces = 0;  // the empty list unless there are attributes
    bool operator==(const Properties&) const = default;
};

enum class Space { Preserve, Collapse, LookUp };

using Excluded = std::initializer_list<std::string_view>;

class Keys {
public:
    Keys();

    Result<Key> key(const xml::Document& document, NodeId node, Excluded excluded, bool filter,
                    Space mode, const LinkTargets* links);
    Result<Block> block(const xml::Document& document, NodeId node, const LinkTargets* links);
    Result<Properties> props(const xml::Document& document, NodeId node, std::string_view name,
                             Excluded excluded);

    // Drops what is remembered of `document`, before it is destroyed (another
    // document may later live at its address).
    void forget(const xml::Document& document) { scopes_.erase(&document); }

private:
    uint32_t scope(const xml::Document& document, NodeId element);

    std::unordered_map<std::string, uint32_t> lists_;  // serialised sorted list -> id
    // Per document: its mutation count when the entries were made, and
    // scope id -> list id. An edit can free a scope id and reuse it for
    // another list, so the entries hold only while the document is unchanged.
    struct Scopes {
        uint64_t mutations = 0;
        std::unordered_map<xml::ScopeId, uint32_t> ids;
    };
    std::map<const xml::Document*, Scopes> scopes_;
};

Result<std::vector<Triple>> attrs(const xml::Document& document, NodeId element, bool filter,
                                  const LinkTargets* links);
// The w attribute `local`; "" when absent, not an element or not live.
std::string attribute(const xml::Document& document, NodeId element, std::string_view local);
// A copy of the first w:`name` child of `node` without the excluded w
// children; an empty w:`name` when there is none.
Result<xml::Document> properties_document(const xml::Document& document, NodeId node,
                                          std::string_view name, Excluded excluded);

}  // namespace compare
