// Numbering: abstract numbering definitions (w:abstractNum) built from
// Level descriptions with the instances (w:num) that refer to them, the
// instances found by id and listed, applied to paragraphs at a level and
// restarted at a level. The integer-attribute services number, find_id and
// next_id serve numbering and the import of definitions alike.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/xml.hpp"

namespace definitions {

inline constexpr std::string_view kNumberingClass = "NumberingDefinitionsPart";
// Largest numbering id, abstract numbering id and durable id.
inline constexpr int64_t kMaxNumberingId = 2147483647;
// Level indices run 0 to 8.
inline constexpr int64_t kMaxLevel = 8;
inline constexpr size_t kMaxLevels = 9;

// One level of a list, as the caller describes it.
struct Level {
    std::string format = "decimal";
    std::optional<std::string> text;
    int64_t start = 1;
    std::optional<int64_t> indent;  // twentieths of a point; 720 x (index + 1) when absent
    int64_t hanging = 360;
    std::optional<int64_t> restart;
};

// The w:`attribute` of a live element read as a decimal 64-bit integer after
// trimming space, tab, CR and LF: "Missing {}", "Invalid {}".
Result<int64_t> number(const xml::Document& document, xml::NodeId node, std::string_view attribute);
// The one w:`element` child of `parent` whose w:`attribute` equals `value`:
// "Multiple {} IDs" for two; every such child must carry a number.
Result<std::optional<xml::NodeId>> find_id(const xml::Document& document, xml::NodeId parent,
                                           std::string_view element, std::string_view attribute,
                                           int64_t value);
// The smallest value at or above `start` that no w:`element` child carries
// in w:`attribute`, at most kMaxNumberingId.
Result<int64_t> next_id(const xml::Document& document, xml::NodeId parent, std::string_view element,
                        std::string_view attribute, int64_t start);

struct NumberingInstance {
    package::Package package;
    xml::Xml xml;
    xml::NodeId node = 0;

    Result<int64_t> id() const;
    // The node id of the w:abstractNum the instance names.
    Result<xml::NodeId> definition() const;
    Result<void> apply(const xml::Xml& target, xml::NodeId paragraph, int64_t level) const;
    Result<NumberingInstance> restart(int64_t start, int64_t level) const;
};

Result<NumberingInstance> numbering_add(const package::Package& package,
                                        std::span<const Level> levels);
Result<NumberingInstance> numbering_get(const package::Package& package, int64_t ident);
Result<std::vector<NumberingInstance>> numbering_items(const package::Package& package);

}  // namespace definitions
