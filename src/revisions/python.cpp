// Python functions of tracked revisions: revision_ids, revision_info,
// revision_properties, revision_apply, revisions_apply, revisions_replace
// and revisions_format. They only convert arguments and results; the long
// ones release the interpreter lock before taking the tree's lock.
#include <string>
#include <vector>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "registry.hpp"
#include "revisions/apply.hpp"
#include "revisions/format.hpp"
#include "revisions/inspect.hpp"
#include "revisions/metadata.hpp"
#include "revisions/replace.hpp"
#include "text/python.hpp"
#include "text/story.hpp"
#include "xml/parser.hpp"
#include "xml/python.hpp"

namespace revisions::python {
namespace {

using py::Ref;

using text::python::range_argument;
using text::python::story_argument;

// Runs `work` with the interpreter lock released; `work` takes the tree
// lock itself and has released it when it returns.
template <class F>
auto unlocked(F&& work) {
    // The guard lives for the whole call to work, so the interpreter lock stays released until
    // work has returned its result.
    py::Unlocked released;
    return work();
}

// ---- inspection ----

Result<Ref> revision_ids(PyObject*, const py::Args& args) {
    const text::Story* story = TRY(story_argument(args, 0));
    Result<std::vector<NodeId>> ids = unlocked([&]() -> Result<std::vector<NodeId>> {
        // The read lock lives only inside the lambda, so it is dropped before the interpreter lock
        // comes back.
        xml::XmlRead read = TRY(story->xml.read());
        // Only the ids are reported; the successor map that comes with them is dropped.
        return TRY(collect_with_successors(*read, story->element)).ids;
    });
    return py::to_int_list(TRY(std::move(ids)));
}

Result<Ref> revision_info(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    const NodeId id = TRY(args.u64(1));
    std::pair<std::string, bool> found;
    {
        xml::XmlRead read = TRY(handle->read());
        found = TRY(info(*read, id));
    }
    return py::to_pair(TRY(py::to_str(found.first)), Ref::boolean(found.second));
}

Result<Ref> revision_properties(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    const NodeId id = TRY(args.u64(1));
    std::pair<NodeId, NodeId> found;
    {
        xml::XmlRead read = TRY(handle->read());
        found = TRY(property_change(*read, id));
    }
    return py::to_pair(TRY(py::to_int(found.first)), TRY(py::to_int(found.second)));
}

// ---- accepting and rejecting ----

Result<Ref> revision_apply(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    const NodeId id = TRY(args.u64(1));
    // exact_bool is used for accept.
    const bool accept = TRY(args.exact_bool(2));
    // The edit runs with the interpreter lock released. A failure from apply_one is returned
    // before None is.
    TRY(unlocked([&] {
        return handle->edit(
            [&](xml::Document& document) { return apply_one(document, id, accept); });
    }));
    return Ref::none();
}

Result<Ref> revisions_apply(PyObject*, const py::Args& args) {
    const text::Story* story = TRY(story_argument(args, 0));
    const bool accept = TRY(args.exact_bool(1));
    // apply_all returns how many revisions it applied, and that count becomes the Python result.
    const size_t count = TRY(unlocked([&] {
        return story->xml.edit(
            [&](xml::Document& document) { return apply_all(document, story->element, accept); });
    }));
    return py::to_int(count);
}

// ---- tracked changes ----

Result<Ref> revisions_replace(PyObject*, const py::Args& args) {
    const text::Story* story = TRY(story_argument(args, 0));
    const text::Range* span = TRY(range_argument(args, 1));
    const std::string_view replacement = TRY(args.str(2));
    const std::string_view author = TRY(args.str(3));
    const std::optional<std::string_view> date = TRY(args.optional_str(4));
    // Each refusal here comes before any lock is taken: a stale or invalid range, the read-only
    // original view, or a range from another tree state.
    TRY(span->check());
    if (span->original)
        return std::unexpected(Error::unsupported("Original text view is read-only"));
    if (!span->xml.same_state(story->xml))
        return std::unexpected(Error::invalid("Target is outside this story"));
    std::vector<NodeId> ids = TRY(unlocked([&] {
        return story->xml.edit([&](xml::Document& document) -> Result<std::vector<NodeId>> {
            // The range was fresh above; it must still be now that the tree
            // is ours.
            if (story->xml.state().revision != span->revision)
                return std::unexpected(Error::stale(std::string(text::kStaleRange)));
            // The Metadata is created inside the edit, so the census of w:id values sees exactly
            // the tree that replace will change.
            Metadata metadata = TRY(Metadata::create(document, author, date));
            return replace(document, story->element, *span, replacement, metadata);
        });
    }));
    return py::to_int_list(ids);
}

Result<Ref> revisions_format(PyObject*, const py::Args& args) {
    const text::Story* story = TRY(story_argument(args, 0));
    const NodeId target = TRY(args.u64(1));
    const std::string_view data = TRY(args.bytes(2));
    const std::string_view author = TRY(args.str(3));
    const std::optional<std::string_view> date = TRY(args.optional_str(4));
    // The property XML is parsed with its size and depth limits before the tree lock is taken, so
    // a malformed fragment never holds that lock.
    xml::Document properties =
        TRY(xml::parse_bytes_limited(data, xml::kMaxXmlBytes, xml::kMaxDepth));
    const NodeId change = TRY(unlocked([&] {
        return story->xml.edit([&](xml::Document& document) -> Result<NodeId> {
            // A new census is taken for each call, so the ids of separate operations come from
            // separate Metadata objects.
            Metadata metadata = TRY(Metadata::create(document, author, date));
            return format(document, story->element, target, properties, metadata);
        });
    }));
    return py::to_int(change);
}

// Each docstring starts with "name(args)\n--\n\n", the form CPython reads as a text signature.
constexpr py::Function kRevisionIds{"revision_ids(story)\n--\n\n", revision_ids};
constexpr py::Function kRevisionInfo{"revision_info(xml, id)\n--\n\n", revision_info};
constexpr py::Function kRevisionProperties{"revision_properties(xml, id)\n--\n\n",
                                           revision_properties};
constexpr py::Function kRevisionApply{"revision_apply(xml, id, accept)\n--\n\n", revision_apply};
constexpr py::Function kRevisionsApply{"revisions_apply(story, accept)\n--\n\n", revisions_apply};
constexpr py::Function kRevisionsReplace{
    "revisions_replace(story, span, text, author, date=None)\n--\n\n", revisions_replace};
constexpr py::Function kRevisionsFormat{
    "revisions_format(story, target, properties, author, date=None)\n--\n\n", revisions_format};

const PyMethodDef g_functions[] = {
    py::method<kRevisionIds>(),        py::method<kRevisionInfo>(),
    py::method<kRevisionProperties>(), py::method<kRevisionApply>(),
    py::method<kRevisionsApply>(),     py::method<kRevisionsReplace>(),
    py::method<kRevisionsFormat>(),
};

}  // namespace

// The module defines no classes, so this returns null for every name.
PyTypeObject* class_type(const char*) { return nullptr; }

// Looks up one of the seven functions in g_functions by name.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace revisions::python
