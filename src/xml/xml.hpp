// The Xml handle: a shared, reference-counted handle to one Document behind
// one reader-writer lock, with the cached serialised bytes, the revision
// counter and the live and read-only flags. Every read of a tree goes through
// Xml::read (shared lock), every change through Xml::edit (exclusive lock),
// which turns any movement of the document's mutation counter into a new
// revision and an emptied cache. Fragment insertion and document attachment
// live here too, since they run inside the edit step; attachment takes the
// schema order as a service (Placement), since this folder sits below it.
//
// Locks: never held across a return to Python; a caller holding a package
// mutex takes it before any tree lock; no operation holds two tree locks.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "error.hpp"
#include "xml/document.hpp"

namespace xml {

// Limits of trees made from bytes.
inline constexpr size_t kMaxXmlBytes = size_t{1} << 25;  // 32 MiB, input and decoded text
inline constexpr size_t kFragmentDepth = kMaxDepth + 1;  // the wrapper element's level

inline constexpr std::string_view kPoisonedMessage = "XML state lock was poisoned";
inline constexpr std::string_view kReadOnlyMessage = "Signed packages are read-only";

struct XmlState {
    Document document;
    // The exact input until the first effective edit, then the last
    // serialisation; null: serialise on the next to_bytes. Shared so readers
    // copy it out without holding the lock.
    std::shared_ptr<const std::string> cache;
    uint64_t revision = 0;
    bool live = true;
    bool read_only = false;
    bool poisoned = false;  // an internal fault escaped under the exclusive lock
    mutable std::shared_mutex lock;
};

// Held with the exclusive lock: an exception of any kind (an internal fault,
// bad_alloc, a library's exception) unwinding through it leaves the tree in
// an unknown state, so it marks the state poisoned, as the package lock does.
class PoisonOnUnwind {
public:
    explicit PoisonOnUnwind(XmlState& state)
        : state_(state), exceptions_(std::uncaught_exceptions()) {}
    ~PoisonOnUnwind() {
        if (std::uncaught_exceptions() > exceptions_) state_.poisoned = true;
    }
    PoisonOnUnwind(const PoisonOnUnwind&) = delete;
    PoisonOnUnwind& operator=(const PoisonOnUnwind&) = delete;

private:
    XmlState& state_;
    int exceptions_;
};

// Shared read access to a live tree; holds the shared lock until destroyed.
class XmlRead {
public:
    XmlRead(std::shared_lock<std::shared_mutex> lock, const XmlState& state)
        : lock_(std::move(lock)), state_(&state) {}
    const Document& document() const { return state_->document; }
    const Document* operator->() const { return &state_->document; }
    const Document& operator*() const { return state_->document; }
    uint64_t revision() const { return state_->revision; }

private:
    std::shared_lock<std::shared_mutex> lock_;
    const XmlState* state_;
};

// Where an attached element goes and the order its subtree is put in: the
// schema order, a service of a higher layer that the caller passes in.
struct Placement {
    // The index among the children of `parent` at which a new element of
    // the name (uri, local) belongs; it may put the existing children into
    // order first.
    Result<size_t> (*position)(Document& document, NodeId parent, std::string_view uri,
                               std::string_view local);
    // Puts the subtree of `id` into order, skipping elements without one.
    Result<void> (*order)(Document& document, NodeId id);
};

class Xml {
public:
    // Parses `bytes` (32 MiB, depth 256); the cache is the exact input.
    static Result<Xml> create(std::string bytes);
    // The same for bytes the caller keeps: copied once, checked and counted
    // in the same pass.
    static Result<Xml> create_copy(std::string_view bytes);
    // A handle over a document built in memory: no cached bytes, revision 0,
    // live, writable, in no package.
    static Xml from_document(Document document);

    Result<XmlRead> read() const;

    // Runs `operation(Document&)` under the exclusive lock after the
    // poisoned, live and read-only checks; a moved mutation counter empties
    // the cache and advances the revision, whether the operation succeeded or
    // not. The operation returns a Result; any exception escaping it poisons
    // the state.
    template <class F>
    auto edit(F&& operation) const -> std::invoke_result_t<F, Document&> {
        using R = std::invoke_result_t<F, Document&>;
        std::unique_lock guard(state_->lock);
        if (auto refused = edit_refusal(*state_)) return R(std::unexpect, std::move(*refused));
        uint64_t before = state_->document.mutations();
        struct Finish {
            XmlState& state;
            uint64_t before;
            ~Finish() {
                if (state.document.mutations() != before) {
                    state.cache.reset();
                    ++state.revision;
                }
            }
        } finish{*state_, before};
        PoisonOnUnwind poison(*state_);
        return operation(state_->document);
    }

    // The cached bytes, serialising (and caching) when the cache is empty.
    Result<std::shared_ptr<const std::string>> shared_bytes() const;
    // A copy of shared_bytes().
    Result<std::string> to_bytes() const;
    void set_read_only(bool flag) const;
    void invalidate() const;
    uint64_t revision() const;
    Result<std::string> text(NodeId id) const;
    Result<std::optional<std::string>> attribute(NodeId id, std::string_view uri,
                                                 std::string_view local) const;

    bool same_state(const Xml& other) const { return state_ == other.state_; }
    const XmlState* state_identity() const { return state_.get(); }

    // Replaces the whole tree with the parse of `bytes`, keeping the id
    // numbering; the cache becomes `bytes`.
    Result<void> replace(std::string bytes) const;
    Result<NodeId> copy(NodeId id, NodeId parent, size_t index) const;
    Result<void> move_node(NodeId id, NodeId parent, size_t index) const;

    // Parses `data` as content of the element `parent` (or at top level) and
    // inserts its top-level nodes at `index`, optionally replacing the node
    // `replace` standing there. The caller holds the edit step.
    static Result<std::vector<NodeId>> insert_fragment(Document& document,
                                                       std::optional<NodeId> parent, size_t index,
                                                       std::string_view data,
                                                       std::optional<NodeId> replace);
    // Attaches a copy of `source`'s document element under `parent`. Runs
    // the edit step itself. Without an index the element goes where
    // `placement` puts it; either way the attached subtree is then put into
    // order by `placement`.
    Result<NodeId> attach_document(NodeId parent, const Document& source,
                                   std::optional<size_t> index, const Placement& placement) const;

    // Unlocked access for code that already holds the lock through read() or
    // edit() (never lock it again).
    XmlState& state() const { return *state_; }

private:
    explicit Xml(std::shared_ptr<XmlState> state) : state_(std::move(state)) {}
    static std::optional<Error> edit_refusal(const XmlState& state);
    std::shared_ptr<XmlState> state_;
};

// Read access to several trees of one operation. Each distinct tree is
// locked once, and all of them in one global order (by the address of their
// shared state), so two operations reading overlapping sets of trees never
// take the same two locks in opposite orders: behind a queued writer, that
// could deadlock.
class XmlReads {
public:
    static Result<XmlReads> lock(std::span<const Xml* const> trees);
    // The document of `tree`, which was among the trees locked.
    const Document& document(const Xml& tree) const;

private:
    std::vector<std::pair<const XmlState*, XmlRead>> held_;  // by state address
};

}  // namespace xml
