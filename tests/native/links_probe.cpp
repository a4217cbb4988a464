// A test-only extension module, _links_probe, that runs the two phases of
// adding a bookmark or a hyperlink with another edit of the tree landing in
// between, as a second thread could. Built in the build tree only.
#include <Python.h>

#include <string>

#include "links/bookmarks.hpp"
#include "links/hyperlinks.hpp"
#include "package/package.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "text/story.hpp"
#include "xml/xml.hpp"

namespace {

using py::Ref;

// An effective edit of the root element.
Result<void> interfere(const xml::Xml& handle) {
    return handle.edit([](xml::Document& document) {
        return document.set_attribute(document.root(), "", "moved", "1", std::nullopt);
    });
}

// (bytes, revision) of a tree.
Result<Ref> state(const xml::Xml& handle) {
    std::string bytes = TRY(handle.to_bytes());
    return py::to_pair(TRY(py::to_bytes(bytes)), TRY(py::to_int(handle.revision())));
}

// Bookmark `name` over [start, end) of the root story of `data`; the edit
// lands between the phases when `moved`. The tree's (bytes, revision).
Result<Ref> bookmark_race_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(xml::Xml::create(std::string(TRY(args.bytes(0)))));
    uint64_t start = TRY(args.u64(1));
    uint64_t end = TRY(args.u64(2));
    std::string_view name = TRY(args.str(3));
    bool moved = TRY(args.boolean(4));
    text::Story story = TRY(text::Story::new_native(handle, 0, false));
    links::Bookmarks bookmarks{story};
    text::Range range = TRY(story.range_native(start, end));
    links::PreparedBookmark prepared = TRY(links::prepare_add(bookmarks, range, name));
    if (moved) TRY(interfere(handle));
    Result<links::Bookmark> made = links::apply_add(bookmarks, prepared);
    if (!made) return std::unexpected(std::move(made).error());
    return state(handle);
}

// A hyperlink to `target` over [start, end) of the body of the main part of
// the package `data`.
Result<Ref> hyperlink_race_body(PyObject*, const py::Args& args) {
    package::Package package = TRY(package::Package::from_bytes(TRY(args.bytes(0))));
    uint64_t body = TRY(args.u64(1));
    uint64_t start = TRY(args.u64(2));
    uint64_t end = TRY(args.u64(3));
    std::string_view target = TRY(args.str(4));
    bool moved = TRY(args.boolean(5));
    xml::Xml handle = TRY(package.xml(TRY(package.main_part())));
    text::Story story = TRY(text::Story::new_native(handle, body, false));
    links::Hyperlinks links{std::nullopt, story, package};
    text::Range range = TRY(story.range_native(start, end));
    links::PreparedHyperlink prepared = TRY(links.prepare_add(range, target));
    if (moved) TRY(interfere(handle));
    Result<xml::NodeId> made = links.apply_add(prepared);
    if (!made) return std::unexpected(std::move(made).error());
    return state(handle);
}

constexpr py::Function kBookmarkRace{"bookmark_race(data, start, end, name, moved)\n--\n\n",
                                     bookmark_race_body};
constexpr py::Function kHyperlinkRace{
    "hyperlink_race(data, body, start, end, target, moved)\n--\n\n", hyperlink_race_body};

PyMethodDef g_methods[] = {
    py::method<kBookmarkRace>(),
    py::method<kHyperlinkRace>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_links_probe", nullptr, 0, g_methods};

}  // namespace

PyMODINIT_FUNC PyInit__links_probe() { return PyModuleDef_Init(&g_module); }
