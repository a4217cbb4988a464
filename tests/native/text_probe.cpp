// A test-only extension module, _text_probe, that exposes the text model's
// internal services to the pytest suites. Each call parses the XML bytes it
// is given into a fresh tree (node ids follow document order, as they do in
// quorvel._core), runs one service and returns its result, and for edits
// the tree's bytes and revision afterwards, so a test can show that a
// refused edit changed nothing. Built in the build tree only.
#include <Python.h>
#include <dlfcn.h>

#include <string>

#include "checks.hpp"
#include "definitions/elements.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "text/isolate.hpp"
#include "text/preflight.hpp"
#include "text/projection.hpp"
#include "text/replace.hpp"
#include "text/runs.hpp"
#include "text/story.hpp"
#include "xml/xml.hpp"

namespace {

using py::Ref;
using xml::NodeId;

Result<xml::Xml> tree(const py::Args& args, size_t i) {
    std::string_view data = TRY(args.bytes(i));
    return xml::Xml::create(std::string(data));
}

// (result, bytes, revision) of a tree after an edit.
Result<Ref> after(const xml::Xml& handle, Ref result) {
    std::string bytes = TRY(handle.to_bytes());
    return py::checked(PyTuple_Pack(3, result.get(), TRY(py::to_bytes(bytes)).get(),
                                    TRY(py::to_int(handle.revision())).get()));
}

Result<Ref> name_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    xml::XmlRead read = TRY(handle.read());
    return py::to_optional_str(text::name(*read, node));
}

Result<Ref> child_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t parent = TRY(args.u64(1));
    std::string_view local = TRY(args.str(2));
    bool unique = TRY(args.boolean(3));
    xml::XmlRead read = TRY(handle.read());
    if (unique) return py::to_optional_int(TRY(text::unique_child(*read, parent, local)));
    return py::to_optional_int(text::child(*read, parent, local));
}

Result<Ref> children_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t parent = TRY(args.u64(1));
    std::string_view local = TRY(args.str(2));
    xml::XmlRead read = TRY(handle.read());
    return py::to_int_list(TRY(definitions::children(*read, parent, local)));
}

Result<Ref> text_of_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    xml::XmlRead read = TRY(handle.read());
    return py::to_str(text::text_of(*read, node));
}

Result<Ref> word_attribute_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    std::string_view local = TRY(args.str(2));
    xml::XmlRead read = TRY(handle.read());
    return py::to_optional_str(definitions::word_attribute(*read, node, local));
}

Result<Ref> inside_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t story = TRY(args.u64(1));
    uint64_t node = TRY(args.u64(2));
    xml::XmlRead read = TRY(handle.read());
    TRY(text::inside(*read, story, node));
    return Ref::none();
}

Result<Ref> adjacent_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t first = TRY(args.u64(1));
    uint64_t second = TRY(args.u64(2));
    xml::XmlRead read = TRY(handle.read());
    return Ref::boolean(TRY(text::adjacent(*read, first, second)));
}

Result<Ref> marker_body(PyObject*, const py::Args& args) {
    return Ref::boolean(text::marker(TRY(args.str(0))));
}

// One mutating element helper, named by `operation`.
Result<Ref> element_edit_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    std::string operation(TRY(args.str(1)));
    uint64_t node = TRY(args.u64(2));
    std::string local(TRY(args.str(3)));
    std::string value(TRY(args.optional_str(4)).value_or(""));
    Result<std::optional<NodeId>> outcome =
        handle.edit([&](xml::Document& document) -> Result<std::optional<NodeId>> {
            if (operation == "append") return TRY(definitions::append(document, node, local));
            if (operation == "append_value")
                return TRY(definitions::append_value(document, node, local, value));
            if (operation == "ensure") return TRY(definitions::ensure(document, node, local));
            if (operation == "set_value")
                return TRY(definitions::set_value(document, node, local, value));
            if (operation == "set_word_attribute") {
                TRY(definitions::set_word_attribute(document, node, local, value));
                return std::optional<NodeId>();
            }
            return std::unexpected(Error::invalid("unknown operation"));
        });
    // With `keep`, a refusal comes back as its message beside the tree's
    // bytes and revision, to show what it left behind.
    if (!outcome && TRY(args.boolean(5)))
        return after(handle, TRY(py::to_str(outcome.error().message)));
    std::optional<NodeId> id = TRY(std::move(outcome));
    return after(handle, TRY(py::to_optional_int(id)));
}

// (text, spans, marks, fields) of one paragraph: spans as (is_element,
// node, start, end), marks as (start, end, boundary), fields as (node,
// separate, end_node, instruction, start, end, result_start, result_end).
Result<Ref> projection_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    bool original = TRY(args.boolean(2));
    text::Projection p;
    {
        xml::XmlRead read = TRY(handle.read());
        p = TRY(text::paragraph(*read, node, original, false));
    }
    Ref spans = TRY(py::to_list(p.spans, [](const text::Span& s) {
        return py::checked(Py_BuildValue(
            "(OKKK)", s.is_element ? Py_True : Py_False, static_cast<unsigned long long>(s.node),
            static_cast<unsigned long long>(s.start), static_cast<unsigned long long>(s.end)));
    }));
    Ref marks = TRY(py::to_list(p.marks, [](const text::Mark& m) {
        return py::checked(Py_BuildValue("(KKO)", static_cast<unsigned long long>(m.start),
                                         static_cast<unsigned long long>(m.end),
                                         m.boundary ? Py_True : Py_False));
    }));
    Ref fields = TRY(py::to_list(p.fields, [](const text::Field& f) -> Result<Ref> {
        Ref separate = TRY(py::to_optional_int(f.separate_node));
        Ref end_node = TRY(py::to_optional_int(f.end_node));
        return py::checked(Py_BuildValue(
            "(KOOs#KKKK)", static_cast<unsigned long long>(f.node), separate.get(), end_node.get(),
            f.instruction.data(), static_cast<Py_ssize_t>(f.instruction.size()),
            static_cast<unsigned long long>(f.start), static_cast<unsigned long long>(f.end),
            static_cast<unsigned long long>(f.result_start),
            static_cast<unsigned long long>(f.result_end)));
    }));
    Ref text = TRY(py::to_str(p.text));
    return py::checked(PyTuple_Pack(4, text.get(), spans.get(), marks.get(), fields.get()));
}

// (anchor, mode) of the preflight of [start, end) in a paragraph.
Result<Ref> preflight_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    uint64_t start = TRY(args.u64(2));
    uint64_t end = TRY(args.u64(3));
    bool allow_inside = TRY(args.boolean(4));
    bool no_field_mode = TRY(args.boolean(5));
    text::Selection selection;
    {
        xml::XmlRead read = TRY(handle.read());
        text::Projection p = TRY(text::paragraph(*read, node, false, false));
        selection = TRY(text::preflight(*read, node, p, start, end, allow_inside, no_field_mode));
    }
    return py::to_pair(TRY(py::to_optional_int(selection.anchor)),
                       TRY(py::to_int(static_cast<uint64_t>(selection.mode))));
}

Result<Ref> check_paragraph_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    bool keep_mark = TRY(args.boolean(2));
    bool keep_properties = TRY(args.boolean(3));
    xml::XmlRead read = TRY(handle.read());
    TRY(text::check_paragraph(*read, node, keep_mark, keep_properties));
    return Ref::none();
}

Result<Ref> revision_name_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    xml::XmlRead read = TRY(handle.read());
    return py::to_optional_str(text::revision_name(*read, node));
}

// The fragment text::run_text builds, as bytes.
Result<Ref> run_text_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    std::optional<uint64_t> template_node = TRY(args.optional_u64(1));
    std::string_view text = TRY(args.str(2));
    xml::Document fragment;
    {
        xml::XmlRead read = TRY(handle.read());
        fragment = TRY(text::run_text(*read, template_node, text));
    }
    return py::to_bytes(TRY(xml::Document::serialize(fragment)));
}

Result<Ref> boundary_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    uint64_t offset = TRY(args.u64(2));
    uint64_t mode = TRY(args.u64(3));
    Result<size_t> index = handle.edit([&](xml::Document& document) {
        return text::boundary(document, node, offset, static_cast<text::SelectionMode>(mode));
    });
    return after(handle, TRY(py::to_int(TRY(std::move(index)))));
}

// (nodes, start_index, end_index, bytes, revision) of isolating the
// preflighted selection [start, end) of a paragraph; nodes as their child
// indices in the paragraph, since the returned bytes number nodes afresh.
Result<Ref> isolate_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t node = TRY(args.u64(1));
    uint64_t start = TRY(args.u64(2));
    uint64_t end = TRY(args.u64(3));
    bool replace = TRY(args.boolean(4));
    bool allow_inside = TRY(args.boolean(5));
    text::Selection selection;
    {
        xml::XmlRead read = TRY(handle.read());
        text::Projection p = TRY(text::paragraph(*read, node, false, false));
        selection = TRY(text::preflight(*read, node, p, start, end, allow_inside, false));
    }
    Result<text::Isolated> isolated = handle.edit(
        [&](xml::Document& document) { return text::isolate(document, selection, replace); });
    text::Isolated out = TRY(std::move(isolated));
    {
        xml::XmlRead read = TRY(handle.read());
        for (xml::NodeId& n : out.nodes) n = TRY(read->position(n)).second;
    }
    Ref result = TRY(py::checked(Py_BuildValue("(OKK)", TRY(py::to_int_list(out.nodes)).get(),
                                               static_cast<unsigned long long>(out.start_index),
                                               static_cast<unsigned long long>(out.end_index))));
    return after(handle, std::move(result));
}

// Prepares the replacement of [start, end) of the story at the root, lets
// another edit (an attribute on the root) land, then applies the prepared
// replacement: the (result start, result end, bytes, revision) when it goes
// through, the error otherwise.
Result<Ref> replace_race_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    uint64_t start = TRY(args.u64(1));
    uint64_t end = TRY(args.u64(2));
    std::string_view text = TRY(args.str(3));
    bool interfere = TRY(args.boolean(4));
    text::Story story = TRY(text::Story::new_native(handle, 0, false));
    text::Range range = TRY(story.range_native(start, end));
    text::Replacement prepared = TRY(text::prepare_replace(range, text));
    if (interfere)
        TRY(handle.edit([](xml::Document& document) {
            return document.set_attribute(document.root(), "", "moved", "1", std::nullopt);
        }));
    text::Range made = TRY(text::apply_replace(range, prepared, text));
    Ref offsets = TRY(py::to_pair(TRY(py::to_int(made.start)), TRY(py::to_int(made.end))));
    Ref fresh = Ref::boolean(made.revision == handle.revision());
    return after(handle, TRY(py::to_pair(offsets, fresh)));
}

// links::selection of [start, end) of the root story: the story and the
// range in the given views, the range over a second tree when `other_tree`.
Result<Ref> links_selection_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    std::string_view story_view = TRY(args.str(1));
    std::string_view range_view = TRY(args.str(2));
    uint64_t start = TRY(args.u64(3));
    uint64_t end = TRY(args.u64(4));
    bool other_tree = TRY(args.boolean(5));
    bool allow_inside = TRY(args.boolean(6));
    text::Story story =
        TRY(text::Story::new_native(handle, 0, TRY(text::Story::view_flag(story_view))));
    xml::Xml range_tree = other_tree ? TRY(tree(args, 0)) : handle;
    text::Story source =
        TRY(text::Story::new_native(range_tree, 0, TRY(text::Story::view_flag(range_view))));
    text::Range range = TRY(source.range_native(start, end));
    text::Selection selection = TRY(links::selection(story, range, allow_inside));
    return py::to_pair(TRY(py::to_int(selection.start)), TRY(py::to_int(selection.end)));
}

// The root element's local name of the declared part of `class_name`, or
// None, and the package's part names afterwards.
Result<Ref> part_xml_body(PyObject*, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    std::string_view class_name = TRY(args.str(1));
    bool create = TRY(args.boolean(2));
    package::Package package = TRY(package::Package::from_bytes(data));
    std::optional<xml::Xml> part = TRY(definitions::part_xml(package, class_name, create));
    if (!part) return Ref::none();
    xml::XmlRead read = TRY(part->read());
    return py::to_str(read->name(read->root()).local);
}

// Sets the view check of quorvel._core (and this module's own copy of the
// core); returns _core's previous value. _core is loaded with local symbols,
// so its switch is found through the loader by the module's file.
Result<Ref> check_views_body(PyObject*, const py::Args& args) {
    bool on = TRY(args.boolean(0));
    checks::set_views(on);
    Ref core = TRY(py::checked(PyImport_ImportModule("quorvel._core")));
    Ref file = TRY(py::checked(PyObject_GetAttrString(core.get(), "__file__")));
    const char* path = PyUnicode_AsUTF8(file.get());
    if (!path) return std::unexpected(py::python_error());
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return std::unexpected(Error::invalid("quorvel._core is not loaded"));
    auto exchange = reinterpret_cast<bool (*)(bool)>(dlsym(handle, "quorvel_check_views_exchange"));
    bool previous = exchange ? exchange(on) : false;
    dlclose(handle);
    if (!exchange) return std::unexpected(Error::invalid("quorvel._core has no view check"));
    return Ref::boolean(previous);
}

// Projects the story at the root, then (with `corrupt`) puts `wrong` in the
// cached text of the last row without touching the tree, and inserts a
// w:proofErr at the start of the first paragraph in an edit step that
// brings the cache forward as edits of one paragraph do. Returns the story
// text read afterwards: with the view check on, the corrupted entry is
// caught when it is carried.
Result<Ref> carry_view_body(PyObject*, const py::Args& args) {
    xml::Xml handle = TRY(tree(args, 0));
    std::optional<std::string_view> wrong = TRY(args.optional_str(1));
    text::Story story = TRY(text::Story::new_native(handle, 0, false));
    NodeId first = 0;
    {
        xml::XmlRead read = TRY(handle.read());
        text::RowsView rows = TRY(story.project_view(read));
        if (rows.empty() || !rows[0].paragraph)
            return std::unexpected(Error::invalid("story starts with no paragraph"));
        first = *rows[0].paragraph;
    }
    if (wrong) {
        // Under the write lock, as the cache's own edits are; no mutation,
        // so the revision stays and the entry stays current.
        TRY(handle.edit([&](xml::Document&) -> Result<void> {
            std::lock_guard guard(story.cache->mutex);
            text::Row& last = story.cache->rows->back();
            story.cache->text->replace_row(story.cache->rows->size() - 1,
                                           last.projection.text.size(), *wrong);
            last.projection.text = *wrong;
            last.projection.chars = text::code_points(*wrong);
            return {};
        }));
    }
    xml::Document marker = xml::Document::from_element(text::word_element("proofErr"));
    TRY(handle.edit([&](xml::Document& document) -> Result<void> {
        uint64_t started = handle.state().revision;
        uint64_t before = document.mutations();
        TRY(document.import_at(marker, marker.root(), first, 0));
        text::refresh_after_edit({story.cache.get()}, document, first, started, before);
        return {};
    }));
    return py::to_str(TRY(story.text_native()));
}

constexpr py::Function kCarryView{"carry_view(data, wrong=None)\n--\n\n", carry_view_body};
constexpr py::Function kCheckViews{"check_views(on)\n--\n\n", check_views_body};
constexpr py::Function kLinksSelection{
    "links_selection(data, story_view, range_view, start, end, other_tree=False, "
    "allow_inside=False)\n--\n\n",
    links_selection_body};
constexpr py::Function kPartXml{"part_xml(data, class_name, create)\n--\n\n", part_xml_body};
constexpr py::Function kReplaceRace{"replace_race(data, start, end, text, interfere)\n--\n\n",
                                    replace_race_body};
constexpr py::Function kIsolate{
    "isolate(data, paragraph, start, end, replace=False, allow_inside=False)\n--\n\n",
    isolate_body};
constexpr py::Function kPreflight{
    "preflight(data, paragraph, start, end, allow_inside=False, no_field_mode=False)\n--\n\n",
    preflight_body};
constexpr py::Function kCheckParagraph{
    "check_paragraph(data, paragraph, keep_mark=False, keep_properties=False)\n--\n\n",
    check_paragraph_body};
constexpr py::Function kRevisionName{"revision_name(data, node)\n--\n\n", revision_name_body};
constexpr py::Function kRunText{"run_text(data, template, text)\n--\n\n", run_text_body};
constexpr py::Function kBoundary{"boundary(data, paragraph, offset, mode)\n--\n\n", boundary_body};
constexpr py::Function kProjection{"projection(data, paragraph, original=False)\n--\n\n",
                                   projection_body};
constexpr py::Function kName{"name(data, node)\n--\n\n", name_body};
constexpr py::Function kChild{"child(data, parent, local, unique=False)\n--\n\n", child_body};
constexpr py::Function kChildren{"children(data, parent, local)\n--\n\n", children_body};
constexpr py::Function kTextOf{"text_of(data, node)\n--\n\n", text_of_body};
constexpr py::Function kWordAttribute{"word_attribute(data, node, local)\n--\n\n",
                                      word_attribute_body};
constexpr py::Function kInside{"inside(data, story, node)\n--\n\n", inside_body};
constexpr py::Function kAdjacent{"adjacent(data, first, second)\n--\n\n", adjacent_body};
constexpr py::Function kMarker{"marker(local)\n--\n\n", marker_body};
constexpr py::Function kElementEdit{
    "element_edit(data, operation, node, local, value=None, keep=False)\n--\n\n",
    element_edit_body};

PyMethodDef g_methods[] = {
    py::method<kName>(),          py::method<kChild>(),
    py::method<kChildren>(),      py::method<kTextOf>(),
    py::method<kWordAttribute>(), py::method<kInside>(),
    py::method<kAdjacent>(),      py::method<kMarker>(),
    py::method<kElementEdit>(),   py::method<kProjection>(),
    py::method<kPreflight>(),     py::method<kCheckParagraph>(),
    py::method<kRevisionName>(),  py::method<kRunText>(),
    py::method<kBoundary>(),      py::method<kIsolate>(),
    py::method<kReplaceRace>(),   py::method<kLinksSelection>(),
    py::method<kPartXml>(),       py::method<kCheckViews>(),
    py::method<kCarryView>(),     {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_text_probe", nullptr, 0, g_methods};

}  // namespace

PyMODINIT_FUNC PyInit__text_probe() { return PyModuleDef_Init(&g_module); }
