// Relationships named by copied blocks, and the media parts they carry.
// Only image and hyperlink relationships come along: each source
// relationship becomes one new relationship per destination part, and each
// source image part one media part under a name free in the destination.
#include "importing/state.hpp"
#include "package/part_name.hpp"
#include "text_util/case.hpp"

namespace importing {
namespace {

// Relationship types are matched exactly against these two strings; any other type is refused in
// relationship().
constexpr std::string_view kImageType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
constexpr std::string_view kHyperlinkType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

}  // namespace

// Reads the relationships of each source part at most once per import and serves later calls from
// the cache.
Result<const std::vector<package::Relationship>*> Import::source_relationships(
    const std::string& part) {
    auto it = source_relationships_.find(part);
    if (it == source_relationships_.end())
        it = source_relationships_.emplace(part, TRY(source_->relationships(part))).first;
    return &it->second;
}

// Keeps the image's file name and puts it under the media folder next to the destination main
// part. For example, "/word/media/image1.png" with main "/word/document.xml" gives
// "/word/media/image1.png", or "/word/media/image1_1.png" when that name is taken. Names are
// compared lower-cased.
std::string Import::media_name(std::string_view image_part) {
    const std::string_view file = image_part.substr(image_part.rfind('/') + 1);
    const size_t dot = file.rfind('.');
    const std::string_view stem = dot == std::string_view::npos ? file : file.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : file.substr(dot);
    const std::string& main = destination_->main();
    const size_t slash = main.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : main.substr(0, slash);
    const std::string base = folder + "/media/" + std::string(stem);
    std::string candidate = base + std::string(extension);
    // used_parts_ holds every destination part name from the census plus each name chosen here, so
    // two images in one import never share a name.
    for (uint32_t counter = 1; used_parts_.contains(text_util::ascii_lower(candidate)); ++counter) {
        if (counter == 0) panic("media name counter wrapped");
        candidate = base + "_" + std::to_string(counter) + std::string(extension);
    }
    used_parts_.insert(text_util::ascii_lower(candidate));
    return candidate;
}

// Records one use of a relationship id found on a copied element. Uses are grouped by (source
// part, entry kind, id), so repeated references to the same id within one part and kind share one
// Link.
Result<void> Import::relationship(size_t entry, NodeId node, const std::string& source_part,
                                  std::string_view uri, std::string_view local,
                                  std::string_view value) {
    Use use{std::string(uri), node, std::string(local)};
    auto key = std::make_tuple(source_part, entries_[entry].kind, std::string(value));
    if (Link* link = links_.find(key)) {
        link->uses.push_back(std::move(use));
        return {};
    }
    const package::Relationship* found = nullptr;
    for (const package::Relationship& candidate : *TRY(source_relationships(source_part))) {
        if (candidate.id == value) {
            found = &candidate;
            break;
        }
    }
    if (!found)
        return std::unexpected(
            Error::invalid("Missing relationship " + std::string(value) + " in " + source_part));
    const bool image = found->type == kImageType;
    if (!image && found->type != kHyperlinkType)
        return std::unexpected(
            Error::unsupported("Unsupported imported relationship: " + found->type));
    // new_target starts as the source target; only internal image targets replace it below.
    Link link{found->id, found->type, found->target, found->target_mode, found->target, {}};
    if (found->target_mode == "Internal") {
        if (!image)
            return std::unexpected(
                Error::unsupported("Internal hyperlink package targets are unsupported"));
        const std::string image_part =
            TRY(source_->relationship_target(source_part, found->target));
        // images_ is keyed by the resolved source part, so an image reached through several
        // relationships is copied as one media part.
        if (const Image* known = images_.find(image_part)) {
            link.new_target = known->name;
        } else {
            // An image part that has relationships of its own is refused, because its dependencies
            // would not be carried along.
            if (!TRY(source_->relationships(image_part)).empty())
                return std::unexpected(
                    Error::unsupported("Image has additional package dependencies"));
            std::string name = media_name(image_part);
            std::string content_type = TRY(source_->content_type(image_part));
            std::string bytes = TRY(source_->data(image_part));
            link.new_target = name;
            // The image bytes and content type are held in the state from here on.
            images_.insert(image_part,
                           Image{std::move(name), std::move(content_type), std::move(bytes)});
        }
    }
    link.uses.push_back(std::move(use));
    links_.insert(std::move(key), std::move(link));
    return {};
}

}  // namespace importing
