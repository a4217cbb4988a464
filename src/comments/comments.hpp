// Comments: the four comment parts (comments, commentsExtended, commentsIds,
// commentsExtensible), the records that tie one comment's body to its
// paragraph id, durable id and extended metadata, the comment and linkage
// identifiers, and the operations on one comment: adding, replying,
// resolving, listing its thread and deleting it with its records and
// anchors.
//
// Every operation that writes reads and builds everything first, then
// checks that each tree it will change has room for the change, and only
// then writes, one edit step per tree, so that a refusal leaves every part
// as it was. Each edit step also confirms that its tree has not moved since
// it was read; only a concurrent edit of another thread can make a later
// step fail after an earlier one.
//
// Lock order: the package mutex, then one tree's lock; no tree lock is held
// while the package is locked anew.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "text/story.hpp"
#include "xml/document.hpp"
#include "xml/xml.hpp"

namespace comments {

using xml::NodeId;

// Slots of the four parts, in the order every operation uses.
inline constexpr size_t kCommentsSlot = 0;
inline constexpr size_t kExtendedSlot = 1;
inline constexpr size_t kIdsSlot = 2;
inline constexpr size_t kExtensibleSlot = 3;
inline constexpr size_t kSlotCount = 4;

// Largest paragraph or durable id.
inline constexpr int64_t kMaxLinkageId = 0x7FFFFFFF;

inline constexpr std::string_view kNoParagraph = "Comment has no paragraph for modern linkage";
inline constexpr std::string_view kNoAnchor = "Reply needs one complete anchor in the main story";
// A tree changed by another thread between the reading and the writing of
// one operation.
inline constexpr std::string_view kChanged =
    "Comment parts changed during the operation; try again";

// The value of an optional that the caller knows to be set.
template <class T>
const T& present(const std::optional<T>& value) {
    if (!value) panic("comments: an expected value is missing");
    return *value;
}

// The part class of each slot.
std::string_view part_class(size_t slot);

struct Roots {
    std::array<std::optional<xml::Xml>, kSlotCount> slots;

    bool has(size_t slot) const { return slots[slot].has_value(); }
    // The tree of a slot the caller knows to be present.
    const xml::Xml& tree(size_t slot) const { return present(slots[slot]); }
    // The tree of `slot`, creating the part when the package has none. The
    // caller holds the package lock and passes its state.
    Result<xml::Xml> ensure(package::PackageData& data, size_t slot);
    // The one root child of `slot` whose attribute `prefix`:`local` equals
    // `value` ignoring ASCII case; "Ambiguous {local}" for two.
    Result<std::optional<NodeId>> record(size_t slot, std::string_view prefix,
                                         std::string_view local,
                                         std::optional<std::string_view> value) const;
    // Values of every attribute in one of `uris` named one of `locals`, on
    // any element of the present parts: slot order, document order.
    Result<std::vector<std::string>> values(std::span<const std::string_view> uris,
                                            std::span<const std::string_view> locals) const;
    Result<std::vector<std::string>> para_ids() const;
    Result<std::vector<std::string>> durable_ids() const;
};

struct Comment;

// The comment ids in use (those of the comments and of the anchors of the
// main document part), as read at one revision of each of the two trees. A
// collection keeps its last census and brings it forward over its own
// additions, so that adding many comments does not read every comment and
// the whole main document each time; any other change of either tree moves
// its revision and the census is taken afresh.
struct Census {
    std::mutex mutex;
    bool valid = false;
    std::optional<xml::Xml> main;
    uint64_t main_revision = 0;
    std::optional<xml::Xml> part;  // none while the package has no comments part
    uint64_t part_revision = 0;
    std::unordered_set<int64_t> used;
    int64_t floor = 0;  // no id below it is free
};

struct Comments {
    package::Package package;
    std::shared_ptr<Census> census = std::make_shared<Census>();

    static Result<Roots> roots(const package::Package& package);
    static Result<std::vector<Comment>> items(const package::Package& package);
    // (main tree, range start, range end) of the comment `id`: exactly one
    // start, end and reference, else kNoAnchor. Also the main tree's
    // revision at the reading.
    static Result<std::tuple<xml::Xml, NodeId, NodeId, uint64_t>> anchors(
        const package::Package& package, int64_t id);

    Result<Comment> get(int64_t ident) const;
    Result<Comment> add(const text::Range& span, std::string_view text, std::string_view author,
                        std::string_view initials, std::optional<std::string_view> date) const;
};

struct Comment {
    package::Package package;
    xml::Xml xml;  // the comments part
    NodeId node = 0;

    Result<int64_t> id() const;
    Result<NodeId> paragraph() const;
    Result<std::optional<NodeId>> extended(const Roots& roots) const;

    Result<std::string> text() const;
    Result<std::optional<std::string>> author() const;
    Result<text::Range> range() const;

    Result<Comment> reply(std::string_view text, std::string_view author, std::string_view initials,
                          std::optional<std::string_view> date) const;
    Result<void> resolve(bool value) const;
    Result<bool> resolved() const;
    Result<std::optional<Comment>> parent() const;
    Result<std::vector<Comment>> replies() const;

    // The comment and every reply below it; the number removed.
    Result<size_t> erase() const;
    // The head of the comment's thread and everything below it.
    Result<size_t> erase_thread() const;
};

// ---- shared services ----

// The smallest free id at or above 0 (decimal) or 1 (eight upper-case
// hexadecimal digits, at most kMaxLinkageId) that none of `values` holds.
Result<std::string> next_id(std::span<const std::string> values, bool hexadecimal);
// Sets w14:paraId on `node` and lists its prefix in the element's own
// mc:Ignorable.
Result<void> paragraph_id(xml::Document& document, NodeId node, std::string_view value);
// The namespace URI of a prefix in the schema data.
std::string_view ns(std::string_view prefix);
std::optional<std::string_view> attr(const xml::Document& document, NodeId node,
                                     std::string_view uri, std::string_view local);
// The last w:p of the subtree of `node`, `node` included.
std::optional<NodeId> last(const xml::Document& document, NodeId node);
// A standalone `prefix`:`local` carrying the attributes in order.
Result<xml::Document> element(
    std::string_view prefix, std::string_view local,
    std::span<const std::pair<std::string_view, std::string_view>> attributes);
// The schema position of `record`'s root under the root of `document`
// (which may put the root's children into schema order first).
Result<size_t> record_position(xml::Document& document, const xml::Document& record);
// Inserts a copy of `record`'s root under the root of `xml` at its schema
// position, in one edit step.
Result<NodeId> append(const xml::Xml& xml, const xml::Document& record);

// A signed 64-bit integer in base 10 or 16, one leading sign allowed.
std::optional<int64_t> parse_integer(std::string_view text, int base);
// The w14:paraId of the last paragraph below `node`, upper-cased; "" when
// there is none.
std::string paragraph_key(const xml::Document& document, NodeId node);

// The three anchors of a comment id, built in one scratch document under
// a holder element: range start, range end and the run holding the
// reference, each to be copied out by its node.
struct Anchors {
    xml::Document holder;
    NodeId start = 0;
    NodeId end = 0;
    NodeId run = 0;
};
Result<Anchors> anchors(std::string_view id);

// ---- writing in checked steps ----

// The change of the main document that goes with a new comment: `room`
// checks (only reading) that `apply` cannot fail for want of room; `apply`
// places the anchors.
struct MainEdit {
    xml::Xml main;
    uint64_t revision = 0;  // the main tree's revision when the plan was made
    std::function<Result<void>(const xml::Document&)> room;
    std::function<Result<void>(xml::Document&)> apply;
};

// Checks that a copy of `record`'s root can go under the root of `document`
// at a schema position: node slots, depth, namespace context and the order.
Result<void> room_for(const xml::Document& document, const xml::Document& record);
// A subtree of another document, to be copied.
struct Piece {
    const xml::Document* document = nullptr;
    NodeId node = 0;
};
// Room for inserting copies of `pieces` under `parent`, and `extra_slots`
// more nodes.
Result<void> room_under(const xml::Document& document, NodeId parent, std::span<const Piece> pieces,
                        size_t extra_slots);

// Creates a comment (a reply when `parent` is given) and runs `main_edit`
// with it, every check before the first write; the new comment's id is
// handed to `plan`, which builds the main edit.
Result<Comment> create(const package::Package& package, std::string_view text,
                       std::string_view author, std::string_view initials,
                       std::optional<std::string_view> date, const Comment* parent,
                       const std::function<Result<MainEdit>(std::string_view id)>& plan,
                       Census* census);

}  // namespace comments
