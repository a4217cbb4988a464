#include "images/insert.hpp"

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "images/header.hpp"
#include "package_schema/stories.hpp"
#include "xml/parser.hpp"
#include "xml/xml.hpp"

namespace images {
namespace {

constexpr std::string_view kWpNamespace =
    "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
constexpr std::string_view kRNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kImageType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

// The inline picture; extents, ids, description and the image relationship
// are filled in after parsing. Line feeds stand where the drawing keeps them.
constexpr std::string_view kTemplate =
    "<w:drawing xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">\n"
    "<wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\">\n"
    "<wp:extent/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/>\n"
    "<wp:docPr/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/>"
    "</wp:cNvGraphicFramePr>\n"
    "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">\n"
    "<pic:pic><pic:nvPicPr><pic:cNvPr/><pic:cNvPicPr/></pic:nvPicPr>\n"
    "<pic:blipFill><a:blip/><a:stretch><a:fillRect/></a:stretch></pic:blipFill>\n"
    "<pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext/></a:xfrm>\n"
    "<a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr>\n"
    "</pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>";

constexpr std::string_view kPositiveMessage = "Image extents must be positive EMUs";

// A fresh copy of the parsed template; each thread parses it once.
Result<xml::Document> drawing_template() {
    thread_local std::optional<xml::Document> parsed;
    if (!parsed)
        parsed = TRY(xml::parse_bytes_limited(kTemplate, xml::kMaxXmlBytes, xml::kMaxDepth));
    return parsed->subtree(parsed->root());
}

std::string_view extension(std::string_view content_type) {
    if (content_type == "image/png") return "png";
    if (content_type == "image/jpeg") return "jpeg";
    if (content_type == "image/gif") return "gif";
    if (content_type == "image/bmp") return "bmp";
    if (content_type == "image/tiff") return "tiff";
    if (content_type == "image/svg+xml") return "svg";
    return "bin";
}

// pixels x 914400 / dpi, rounded to the nearest EMU (halves up). Cannot
// overflow: pixels < 2^32 and 914400 < 2^20.
uint64_t natural(uint32_t pixels, uint64_t dpi) {
    return (uint64_t{pixels} * kEmuPerInch + dpi / 2) / dpi;
}

// given x other_natural / given_natural, truncated; refused when the base
// is 0 (no proportion) or the result leaves the 64-bit signed range.
Result<int64_t> proportional(int64_t given, uint64_t other_natural, uint64_t given_natural) {
    if (given_natural == 0 || given < 1) return std::unexpected(Error::invalid(kPositiveMessage));
    unsigned __int128 product = static_cast<unsigned __int128>(static_cast<uint64_t>(given)) *
                                other_natural / given_natural;
    if (product > static_cast<unsigned __int128>(std::numeric_limits<int64_t>::max()))
        return std::unexpected(Error::invalid("Image extent exceeds the 64-bit range"));
    return static_cast<int64_t>(product);
}

Result<int64_t> signed_extent(uint64_t value) {
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::unexpected(Error::invalid("Image extent exceeds the 64-bit range"));
    return static_cast<int64_t>(value);
}

// A docPr id: decimal digits with one optional leading "+", fitting 32 bits.
std::optional<uint32_t> drawing_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

// The largest docPr id in every part holding a story, plus one. The
// counter is 32 bits and never wraps: a package already using the largest
// id has none left.
Result<uint32_t> first_drawing_id(package::PackageData& data) {
    std::vector<std::pair<std::string, xml::NodeId>> stories =
        TRY(package_schema::story_nodes(data));
    std::set<std::string> parts;
    for (auto& story : stories) parts.insert(std::move(story.first));
    std::optional<uint32_t> largest;
    for (const std::string& part : parts) {
        xml::Xml handle = TRY(data.load_xml(part));
        xml::XmlRead read = TRY(handle.read());
        const xml::Document& document = *read;
        for (xml::NodeId id : document.element_ids()) {
            xml::NameView name = document.name(id);
            if (name.local != "docPr" || name.uri != kWpNamespace) continue;
            for (const xml::StoredAttribute& a : document.attributes(id)) {
                xml::NameView attribute = document.name_of(a.name);
                if (!attribute.uri.empty() || attribute.local != "id") continue;
                if (auto value = drawing_id(a.value.view());
                    value && (!largest || *value > *largest))
                    largest = value;
                break;
            }
        }
    }
    if (!largest) return 1;
    if (*largest == std::numeric_limits<uint32_t>::max())
        return std::unexpected(Error::invalid("Drawing ids are exhausted"));
    return *largest + 1;
}

// The next drawing id of a package, which image insertion alone reads and
// advances; 0 until its first insertion computes it.
struct DrawingIds {
    uint32_t next = 0;
};

// Takes the next drawing id and advances the counter.
Result<uint32_t> take_drawing_id(package::PackageData& data) {
    uint32_t& next = data.attached<DrawingIds>().next;
    if (next == 0) next = TRY(first_drawing_id(data));
    // The largest id is never handed out, so the stored next id cannot wrap
    // around to 0 and be computed again over ids already given.
    if (next == std::numeric_limits<uint32_t>::max())
        return std::unexpected(Error::invalid("Drawing ids are exhausted"));
    return next++;
}

std::string media_name(const package::PackageData& data, std::string_view ext) {
    std::string_view main = data.main();
    size_t slash = main.rfind('/');
    std::string_view dir = slash == std::string_view::npos ? "" : main.substr(0, slash);
    // The package's own case-insensitive lookup answers each candidate.
    for (uint64_t n = 1;; ++n) {
        std::string name =
            std::string(dir) + "/media/image" + std::to_string(n) + "." + std::string(ext);
        if (!data.existing(name)) return name;
    }
}

// Fills the template's sizes and ids; returns the blip element.
Result<xml::NodeId> complete(xml::Document& drawing, Extents size, uint32_t id,
                             std::string_view description) {
    std::string cx = std::to_string(size.cx), cy = std::to_string(size.cy);
    std::string number = std::to_string(id), name = "Picture " + number;
    std::optional<xml::NodeId> blip;
    for (xml::NodeId node : drawing.element_ids()) {
        std::string_view local = drawing.name(node).local;
        if (local == "extent" || local == "ext") {
            TRY(drawing.set_attribute(node, "", "cx", cx, std::nullopt));
            TRY(drawing.set_attribute(node, "", "cy", cy, std::nullopt));
        } else if (local == "docPr" || local == "cNvPr") {
            TRY(drawing.set_attribute(node, "", "id", number, std::nullopt));
            TRY(drawing.set_attribute(node, "", "name", name, std::nullopt));
            TRY(drawing.set_attribute(node, "", "descr", description, std::nullopt));
        } else if (local == "blip") {
            blip = node;
        }
    }
    if (!blip) panic("drawing template has no blip");
    return *blip;
}

}  // namespace

Result<Sizing> sizing(std::string_view data, std::optional<std::string_view> content_type,
                      std::optional<int64_t> width, std::optional<int64_t> height) {
    std::optional<Header> header = read_header(data);
    Extents out;
    if (!header || header->width == 0 || header->height == 0) {
        if (!header && !content_type)
            return std::unexpected(
                Error::invalid("Unrecognised image format; supply content_type, width and height"));
        if (!width || !height)
            return std::unexpected(
                Error::invalid("Image extents are required when the format is not recognised"));
        out = {*width, *height};
    } else {
        uint64_t cx = natural(header->width, header->x_dpi);
        uint64_t cy = natural(header->height, header->y_dpi);
        if (width && height) {
            out = {*width, *height};
        } else if (width) {
            out = {*width, TRY(proportional(*width, cy, cx))};
        } else if (height) {
            out = {TRY(proportional(*height, cx, cy)), *height};
        } else {
            out = {TRY(signed_extent(cx)), TRY(signed_extent(cy))};
        }
    }
    if (out.cx < 1 || out.cy < 1) return std::unexpected(Error::invalid(kPositiveMessage));
    // Without a given type the header was recognised (checked above).
    std::string_view type = content_type ? *content_type
                            : header     ? header->content_type
                                         : std::string_view();
    return Sizing{out, type};
}

Result<xml::Document> add_image(const package::Part& part, std::string_view data,
                                std::optional<std::string_view> content_type,
                                std::optional<int64_t> width, std::optional<int64_t> height,
                                std::string_view description) {
    package::Locked state = TRY(part.check());
    auto [size, type] = TRY(sizing(data, content_type, width, height));
    uint32_t id = TRY(take_drawing_id(*state));
    xml::Document drawing = TRY(drawing_template());
    xml::NodeId blip = TRY(complete(drawing, size, id, description));
    std::string media = media_name(*state, extension(type));
    TRY(state->add_part(media, type, data));
    std::string relationship =
        TRY(state->add_relationship(part.uri, kImageType, media, "Internal", std::nullopt));
    TRY(drawing.set_attribute_ns(blip, kRNamespace, "embed", relationship, "r"));
    return drawing;
}

}  // namespace images
