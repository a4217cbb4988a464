/*
 * Rewrites every hyperlink element below a paragraph into a complex HYPERLINK field whose result
 * is the link's former children. All hyperlinks are gathered first. Each one is then checked and
 * given an instruction built from its relationship target, looked up in `links`, or else from its
 * anchor. It is replaced at its own position through text::complex_field and finally removed.
 */
#include "compare/links.hpp"

#include "definitions/elements.hpp"
#include "text/isolate.hpp"

namespace compare {

Result<void> expand_links(xml::Document& document, NodeId paragraph, const LinkTargets& links) {
    TRY(document.check(paragraph));
    // Collected before any edit so that the rewrites below do not run while the descendant list is
    // being walked.
    std::vector<NodeId> found;
    for (NodeId id : TRY(document.descendants(paragraph)))
        if (text::is(document, id, "hyperlink")) found.push_back(id);
    for (NodeId link : found) {
        // Checked again on each pass because earlier rewrites in this loop have already changed
        // the tree.
        TRY(document.check(link));
        auto rid = document.attribute(link, kRelationshipsNamespace, "id");
        const std::string* target = nullptr;
        // A relationship id that is present must resolve in `links`. Without an id, the w:anchor
        // attribute supplies the target below.
        if (rid) {
            auto entry = links.find(*rid);
            if (entry == links.end())
                return std::unexpected(Error::invalid("Hyperlink relationship is missing"));
            target = &entry->second;
        }
        auto [parent, index] = TRY(document.position(link));
        if (!parent) return std::unexpected(Error::invalid("Hyperlink has no container"));
        if (document.kind(link) != xml::NodeKind::Element)
            return std::unexpected(Error::invalid("Expected a hyperlink element"));
        if (document.attribute(link, text::kWordNamespace, "docLocation") ||
            document.attribute(link, text::kWordNamespace, "tgtFrame"))
            return std::unexpected(Error::unsupported(
                "Hyperlinks with target frames or document locations are unsupported"));
        std::string part;
        if (target) {
            // An external target becomes the quoted argument, e.g. target a.html gives the
            // instruction ` HYPERLINK "a.html" `.
            part = "\"" + *target + "\"";
        } else if (auto anchor = document.attribute(link, text::kWordNamespace, "anchor")) {
            part = "\\l \"" + std::string(*anchor) + "\"";
        } else {
            return std::unexpected(Error::invalid("Hyperlink has no target"));
        }
        std::string instruction = " HYPERLINK " + part;
        if (auto tooltip = document.attribute(link, text::kWordNamespace, "tooltip"))
            instruction += " \\o \"" + std::string(*tooltip) + "\"";
        instruction += " ";
        // The link's children become the field result, inserted at the link's own index, so its
        // runs keep their place in the paragraph.
        TRY(text::complex_field(document, *parent, index, instruction, {},
                                document.children(link)));
        TRY(document.remove(link));
    }
    return {};
}

}  // namespace compare
