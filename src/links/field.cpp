/*
 * Builds standalone w:fldSimple trees for the caller to place. field() trims the instruction and
 * pads it with one space on each side, marks the field dirty, and appends one run holding the
 * shown text, with an optional caller-supplied w:rPr in front of it. ref_field() checks the
 * bookmark name and then formats a REF instruction for field().
 */
#include "links/field.hpp"

#include <string>

#include "definitions/elements.hpp"
#include "links/names.hpp"
#include "text/runs.hpp"
#include "text_util/chars.hpp"
#include "xml/parser.hpp"

namespace links {

Result<xml::Xml> field(std::string_view instruction, std::string_view text,
                       std::optional<std::string_view> properties) {
    xml::Document document = xml::Document::from_element(text::word_element("fldSimple"));
    NodeId root = document.root();
    // Example: the instruction "  REF Intro  " is trimmed to "REF Intro" and stored as " REF Intro
    // ", with exactly one space on each side.
    std::string instr = " " + std::string(text_util::trim_space(instruction)) + " ";
    TRY(document.set_attribute(root, text::kWordNamespace, "instr", instr, "w"));
    TRY(document.set_attribute(root, text::kWordNamespace, "dirty", "true", "w"));
    xml::Document run = TRY(text::run_text(document, std::nullopt, text));
    if (properties) {
        xml::Document parsed =
            TRY(xml::parse_bytes_limited(*properties, xml::kMaxXmlBytes, xml::kMaxDepth));
        // A parsed root other than w:rPr is refused before the run is touched.
        if (!text::is(parsed, parsed.root(), "rPr"))
            return std::unexpected(Error::invalid("Field formatting requires w:rPr"));
        // Index 0 puts the properties ahead of the run's text, so they are its first child.
        TRY(run.import_at(parsed, parsed.root(), run.root(), 0));
    }
    TRY(document.import_at(run, run.root(), root, document.child_count(root)));
    return xml::Xml::from_document(std::move(document));
}

Result<xml::Xml> ref_field(std::string_view name, std::string_view text,
                           std::string_view switches) {
    if (!simple_identifier(name))
        return std::unexpected(
            Error::invalid("REF construction requires a simple identifier bookmark name"));
    // An empty `switches` leaves a trailing space, as in "REF Intro ", which the trim in field()
    // removes.
    std::string instruction = "REF " + std::string(name) + " " + std::string(switches);
    return field(instruction, text, std::nullopt);
}

}  // namespace links
