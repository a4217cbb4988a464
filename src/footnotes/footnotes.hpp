// Footnotes: the footnotes part of a package (found or created through the
// part catalogue, given its separator and continuation-separator notes
// whenever it is asked for), its ordinary notes, their ids and reference
// runs, notes created from caller-supplied blocks (optionally anchored after
// a main-document range) and notes deleted with every reference to them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace footnotes {

inline constexpr std::string_view kFootnotesClass = "FootnotesPart";

// The w:footnote children of the document element, in document order.
Result<std::vector<xml::NodeId>> notes(const xml::Document& document);
// A w attribute of an element; none when missing, not an element or dead.
std::optional<std::string_view> attribute(const xml::Document& document, xml::NodeId node,
                                          std::string_view local);
// Text parsed with the limits of every fragment (32 MiB, depth 256).
Result<xml::Document> parse(std::string_view text);
// The detached reference run of note `id`.
Result<xml::Document> reference_run(int64_t id);

struct Footnote {
    package::Package package;
    xml::Xml xml;
    xml::NodeId node = 0;

    // w:id as a decimal 64-bit integer: "Invalid footnote ID".
    Result<int64_t> id() const;
    // The note's text with leading white space removed.
    Result<std::string> text() const;
    // Removes the note and every reference to it; the number of references.
    Result<uint64_t> remove() const;
};

class Footnotes {
public:
    explicit Footnotes(package::Package package) : package_(std::move(package)) {}

    // The footnotes part with its special notes ensured; none when missing
    // and `create` is off.
    static Result<std::optional<xml::Xml>> part(const package::Package& package, bool create);
    Result<std::vector<Footnote>> items() const;
    Result<Footnote> get(int64_t ident) const;
    Result<Footnote> create(std::span<const std::string_view> blocks) const;
    Result<Footnote> add(const text::Range& span, std::span<const std::string_view> blocks) const;

private:
    package::Package package_;
};

}  // namespace footnotes
