// Python classes NativeBookmarks, NativeBookmark, NativeHyperlinks and
// NativeHyperlink and the functions field and bookmark_name. Stories and
// ranges arrive as the text model's own Python objects; every result is
// built after the tree and package locks are gone.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "links/bookmarks.hpp"
#include "links/field.hpp"
#include "links/hyperlinks.hpp"
#include "links/names.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "text/python.hpp"
#include "xml/python.hpp"

namespace links::python {
namespace {

using py::Ref;

// Each type is created on first use by type_once and kept in its pointer; the getters are declared
// ahead because the box helpers and methods above their definitions use them.
PyTypeObject* g_bookmarks_type = nullptr;
PyTypeObject* g_bookmark_type = nullptr;
PyTypeObject* g_hyperlinks_type = nullptr;
PyTypeObject* g_hyperlink_type = nullptr;
PyTypeObject* bookmarks_type();
PyTypeObject* bookmark_type();
PyTypeObject* hyperlinks_type();
PyTypeObject* hyperlink_type();

// Creating the type can fail; the pending Python error then becomes the Result's error and nothing
// is boxed.
template <class T>
Result<Ref> box(PyTypeObject* (*type)(), T value) {
    PyTypeObject* made = type();
    if (!made) return std::unexpected(py::python_error());
    return py::box(made, std::move(value));
}

// Bytes, a bytearray or a sequence of ints 0-255; never a str.
Result<std::string> byte_string(const py::Args& args, size_t i) {
    PyObject* object = args[i];
    if (PyBytes_Check(object))
        return std::string(PyBytes_AS_STRING(object),
                           static_cast<size_t>(PyBytes_GET_SIZE(object)));
    if (PyByteArray_Check(object))
        return std::string(PyByteArray_AS_STRING(object),
                           static_cast<size_t>(PyByteArray_GET_SIZE(object)));
    // A str is refused even though it is a sequence, so text is never taken for bytes.
    if (PyUnicode_Check(object) || !PySequence_Check(object))
        return std::unexpected(args.type_error(i, "bytes"));
    // The empty message is never shown: a failure is reported as a conversion error for this
    // argument.
    Ref items = Ref::steal(PySequence_Fast(object, ""));
    if (!items) return std::unexpected(args.conversion_error(i));
    Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    std::string out;
    out.reserve(static_cast<size_t>(count));
    for (Py_ssize_t k = 0; k < count; ++k) {
        PyObject* item = PySequence_Fast_GET_ITEM(items.get(), k);
        // A non-int item gives -1, and an int too large for long also gives -1 with its
        // OverflowError cleared. Both then fail the 0-255 test and report a bytes type error; for
        // example, [1, 255] gives two bytes and [256] is refused.
        long value = PyLong_Check(item) ? PyLong_AsLong(item) : -1;
        if (value == -1 && PyErr_Occurred()) PyErr_Clear();
        if (value < 0 || value > 255) return std::unexpected(args.type_error(i, "bytes"));
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// ---- field, bookmark_name ----

Result<Ref> field_body(PyObject*, const py::Args& args) {
    std::string_view instruction = TRY(args.str(0));
    std::string_view text = TRY(args.str(1));
    std::optional<std::string> properties;
    // None leaves the properties empty, so field() adds no w:rPr. The bytes are held in
    // `properties` for the whole call, so the view field() receives stays valid.
    if (!args.is_none(2)) properties = TRY(byte_string(args, 2));
    xml::Xml made = TRY(field(instruction, text, properties));
    return xml::python::wrap(std::move(made));
}

Result<Ref> bookmark_name_body(PyObject*, const py::Args& args) {
    std::string_view text = TRY(args.str(0));
    return py::to_str(bookmark_name(text));
}

// ---- NativeBookmarks ----

Bookmarks& bookmarks_of(PyObject* self) { return py::unbox<Bookmarks>(self); }
Bookmark& bookmark_of(PyObject* self) { return py::unbox<Bookmark>(self); }

Result<Ref> box_bookmark(Bookmark bookmark) { return box(bookmark_type, std::move(bookmark)); }

Result<Ref> bookmarks_new(PyTypeObject*, const py::Args& args) {
    // Each NativeBookmarks gets a fresh MarkerCensus from the member default, so two objects over
    // one story keep separate censuses.
    const text::Story* story = TRY(text::python::story_argument(args, 0));
    return box(bookmarks_type, Bookmarks{*story});
}

Result<Ref> bookmarks_items(PyObject* self, const py::Args&) {
    std::vector<Bookmark> all = TRY(items(bookmarks_of(self)));
    return py::to_list(all, [](const Bookmark& b) { return box_bookmark(b); });
}

Result<Ref> bookmarks_find(PyObject* self, const py::Args& args) {
    std::string_view wanted = TRY(args.str(0));
    std::optional<Bookmark> found = TRY(find(bookmarks_of(self), wanted));
    // A name with no bookmark gives None, not an error.
    if (!found) return Ref::none();
    return box_bookmark(std::move(*found));
}

Result<Ref> bookmarks_add(PyObject* self, const py::Args& args) {
    const text::Range* span = TRY(text::python::range_argument(args, 0));
    std::string_view wanted = TRY(args.str(1));
    Bookmark made = TRY(add(bookmarks_of(self), *span, wanted));
    return box_bookmark(std::move(made));
}

Result<Ref> bookmarks_reference(PyObject* self, const py::Args& args) {
    std::string_view target = TRY(args.str(0));
    // None means the REF shows the bookmark's current text.
    std::optional<std::string_view> shown = TRY(args.optional_str(1));
    std::string_view switches = TRY(args.str(2));
    xml::Xml made = TRY(reference(bookmarks_of(self), target, shown, switches));
    return xml::python::wrap(std::move(made));
}

// The "sig\n--\n\n" prefix is CPython's text-signature form, from which inspect reads the call
// signature.
constexpr py::Constructor kBookmarksNew{"NativeBookmarks(story)\n--\n\n", bookmarks_new};
constexpr py::Function kBookmarksItems{"items($self)\n--\n\n", bookmarks_items};
constexpr py::Function kBookmarksFind{"find($self, name)\n--\n\n", bookmarks_find};
constexpr py::Function kBookmarksAdd{"add($self, span, name)\n--\n\n", bookmarks_add};
constexpr py::Function kBookmarksReference{
    "reference($self, name, text=None, switches=\"\")\n--\n\n", bookmarks_reference};

// The null entry ends the method table, as CPython requires.
PyMethodDef g_bookmarks_methods[] = {
    py::method<kBookmarksItems>(),     py::method<kBookmarksFind>(),   py::method<kBookmarksAdd>(),
    py::method<kBookmarksReference>(), {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_bookmarks_slots[] = {
    {Py_tp_doc, const_cast<char*>(kBookmarksNew.doc)},
    py::constructor_slot<kBookmarksNew>(),
    {Py_tp_methods, g_bookmarks_methods},
    py::boxed_dealloc_slot<Bookmarks>(),
    {0, nullptr},
};

// Instances hold a Boxed<Bookmarks> inline, which the dealloc slot destroys. Without
// Py_TPFLAGS_BASETYPE the class cannot be subclassed from Python.
PyType_Spec g_bookmarks_spec = {"quorvel._core.NativeBookmarks", sizeof(py::Boxed<Bookmarks>), 0,
                                Py_TPFLAGS_DEFAULT, g_bookmarks_slots};

PyTypeObject* bookmarks_type() { return py::type_once(g_bookmarks_type, g_bookmarks_spec); }

// ---- NativeBookmark ----

Result<Ref> bookmark_id(PyObject* self) {
    int64_t value = TRY(id(bookmark_of(self)));
    return py::checked(PyLong_FromLongLong(value));
}

// The xml getter wraps the whole story tree the bookmark lives in, not its markers alone.
Result<Ref> bookmark_xml(PyObject* self) { return xml::python::wrap(bookmark_of(self).story.xml); }

Result<Ref> bookmark_name_get(PyObject* self) {
    std::optional<std::string> value = TRY(name(bookmark_of(self)));
    return py::to_optional_str(value);
}

Result<Ref> bookmark_range(PyObject* self) {
    return text::python::wrap(TRY(range(bookmark_of(self))));
}

// This is the w:bookmarkStart node's id in the tree, not the bookmark's w:id, which the id getter
// reads.
Result<Ref> bookmark_element_id(PyObject* self) { return py::to_int(bookmark_of(self).start); }

Result<Ref> bookmark_remove(PyObject* self, const py::Args&) {
    TRY(remove(bookmark_of(self)));
    return Ref::none();
}

Result<Ref> bookmark_reference(PyObject* self, const py::Args& args) {
    std::optional<std::string_view> shown = TRY(args.optional_str(0));
    std::string_view switches = TRY(args.str(1));
    xml::Xml made = TRY(reference(bookmark_of(self), shown, switches));
    return xml::python::wrap(std::move(made));
}

constexpr py::Getter kBookmarkId{"id", bookmark_id};
constexpr py::Getter kBookmarkXml{"xml", bookmark_xml};
constexpr py::Getter kBookmarkName{"name", bookmark_name_get};
constexpr py::Getter kBookmarkRange{"range", bookmark_range};
constexpr py::Getter kBookmarkElementId{"element_id", bookmark_element_id};
constexpr py::Function kBookmarkRemove{"remove($self)\n--\n\n", bookmark_remove};
constexpr py::Function kBookmarkReference{"reference($self, text=None, switches=\"\")\n--\n\n",
                                          bookmark_reference};

PyMethodDef g_bookmark_methods[] = {
    py::method<kBookmarkRemove>(),
    py::method<kBookmarkReference>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_bookmark_getset[] = {
    py::getter<kBookmarkId>(),        py::getter<kBookmarkXml>(),
    py::getter<kBookmarkName>(),      py::getter<kBookmarkRange>(),
    py::getter<kBookmarkElementId>(), {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_bookmark_slots[] = {
    {Py_tp_methods, g_bookmark_methods},
    {Py_tp_getset, g_bookmark_getset},
    py::boxed_dealloc_slot<Bookmark>(),
    {0, nullptr},
};

PyType_Spec g_bookmark_spec = {"quorvel._core.NativeBookmark", sizeof(py::Boxed<Bookmark>), 0,
                               Py_TPFLAGS_DEFAULT, g_bookmark_slots};

PyTypeObject* bookmark_type() { return py::type_once(g_bookmark_type, g_bookmark_spec); }

// ---- NativeHyperlinks ----

Hyperlinks& hyperlinks_of(PyObject* self) { return py::unbox<Hyperlinks>(self); }
Hyperlink& hyperlink_of(PyObject* self) { return py::unbox<Hyperlink>(self); }

// Each NativeHyperlink holds its own Hyperlinks value built from the collection, with the same
// claim, story and package, plus the element's node id.
Result<Ref> box_hyperlink(const Hyperlinks& links, NodeId element) {
    return box(hyperlink_type, Hyperlink{links, element});
}

Result<Ref> hyperlinks_new(PyTypeObject*, const py::Args& args) {
    const package::Package* package = TRY(package::python::argument(args, 0));
    const text::Story* story = TRY(text::python::story_argument(args, 1));
    // With no part_uri there is no claim, and owner() takes whichever part holds the story's tree.
    std::optional<std::string_view> part = TRY(args.optional_str(2));
    std::optional<std::string> claimed;
    // The claim is stored as an owned string because Hyperlinks keeps it after the argument's view
    // is gone.
    if (part) claimed = std::string(*part);
    return box(hyperlinks_type, Hyperlinks{std::move(claimed), *story, *package});
}

Result<Ref> hyperlinks_items(PyObject* self, const py::Args&) {
    const Hyperlinks& links = hyperlinks_of(self);
    std::vector<NodeId> all = TRY(links.items());
    return py::to_list(all, [&](NodeId n) { return box_hyperlink(links, n); });
}

Result<Ref> hyperlinks_add(PyObject* self, const py::Args& args) {
    const text::Range* span = TRY(text::python::range_argument(args, 0));
    std::string_view target = TRY(args.str(1));
    const Hyperlinks& links = hyperlinks_of(self);
    NodeId made = TRY(links.add(*span, target));
    return box_hyperlink(links, made);
}

Result<Ref> hyperlinks_build(PyObject* self, const py::Args& args) {
    std::string_view target = TRY(args.str(0));
    // children.views point into `children`, which stays alive until build returns.
    py::Args::ByteStrings children = TRY(args.byte_strings(1));
    std::optional<std::string_view> part = TRY(args.optional_str(2));
    xml::Xml made = TRY(hyperlinks_of(self).build(target, children.views, part));
    return xml::python::wrap(std::move(made));
}

Result<Ref> hyperlinks_external_id(PyObject* self, const py::Args& args) {
    std::string_view target = TRY(args.str(0));
    std::optional<std::string_view> part = TRY(args.optional_str(1));
    // For a target without a hyperlink relationship, this adds one to the package.
    return py::to_str(TRY(hyperlinks_of(self).external_id(target, part)));
}

constexpr py::Constructor kHyperlinksNew{"NativeHyperlinks(package, story, part_uri=None)\n--\n\n",
                                         hyperlinks_new};
constexpr py::Function kHyperlinksItems{"items($self)\n--\n\n", hyperlinks_items};
constexpr py::Function kHyperlinksAdd{"add($self, span, target)\n--\n\n", hyperlinks_add};
constexpr py::Function kHyperlinksBuild{"build($self, target, children, part_uri=None)\n--\n\n",
                                        hyperlinks_build};
constexpr py::Function kHyperlinksExternalId{"external_id($self, target, part_uri=None)\n--\n\n",
                                             hyperlinks_external_id};

PyMethodDef g_hyperlinks_methods[] = {
    py::method<kHyperlinksItems>(), py::method<kHyperlinksAdd>(),
    py::method<kHyperlinksBuild>(), py::method<kHyperlinksExternalId>(),
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot g_hyperlinks_slots[] = {
    {Py_tp_doc, const_cast<char*>(kHyperlinksNew.doc)},
    py::constructor_slot<kHyperlinksNew>(),
    {Py_tp_methods, g_hyperlinks_methods},
    py::boxed_dealloc_slot<Hyperlinks>(),
    {0, nullptr},
};

PyType_Spec g_hyperlinks_spec = {"quorvel._core.NativeHyperlinks", sizeof(py::Boxed<Hyperlinks>), 0,
                                 Py_TPFLAGS_DEFAULT, g_hyperlinks_slots};

PyTypeObject* hyperlinks_type() { return py::type_once(g_hyperlinks_type, g_hyperlinks_spec); }

// ---- NativeHyperlink ----

Result<Ref> hyperlink_xml(PyObject* self) {
    return xml::python::wrap(hyperlink_of(self).links.story.xml);
}

Result<Ref> hyperlink_text(PyObject* self) { return py::to_str(TRY(hyperlink_of(self).text())); }

Result<Ref> hyperlink_anchor(PyObject* self) {
    return py::to_optional_str(TRY(hyperlink_of(self).anchor()));
}

Result<Ref> hyperlink_target(PyObject* self) {
    return py::to_optional_str(TRY(hyperlink_of(self).target()));
}

Result<Ref> hyperlink_element_id(PyObject* self) { return py::to_int(hyperlink_of(self).element); }

Result<Ref> hyperlink_remove(PyObject* self, const py::Args&) {
    TRY(hyperlink_of(self).remove());
    return Ref::none();
}

Result<void> hyperlink_set_target(PyObject* self, PyObject* value) {
    // A null value is Python's del on the attribute; a target can only be replaced, not removed.
    if (!value) return std::unexpected(py::type_error("target cannot be deleted"));
    if (!PyUnicode_Check(value))
        return std::unexpected(
            py::type_error(std::string("target must be str, not ") + Py_TYPE(value)->tp_name));
    Py_ssize_t length = 0;
    // The UTF-8 buffer belongs to the str object and lasts as long as it does, which covers the
    // set_target call. A str that cannot be encoded, such as one with a lone surrogate, raises
    // here instead.
    const char* data = PyUnicode_AsUTF8AndSize(value, &length);
    if (!data) return std::unexpected(py::python_error());
    return hyperlink_of(self).set_target(std::string_view(data, static_cast<size_t>(length)));
}

constexpr py::Getter kHyperlinkXml{"xml", hyperlink_xml};
constexpr py::Getter kHyperlinkText{"text", hyperlink_text};
constexpr py::Getter kHyperlinkAnchor{"anchor", hyperlink_anchor};
// target is the one attribute of these classes that has a setter.
constexpr py::Property kHyperlinkTarget{"target", hyperlink_target, hyperlink_set_target};
constexpr py::Getter kHyperlinkElementId{"element_id", hyperlink_element_id};
constexpr py::Function kHyperlinkRemove{"remove($self)\n--\n\n", hyperlink_remove};

PyMethodDef g_hyperlink_methods[] = {
    py::method<kHyperlinkRemove>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_hyperlink_getset[] = {
    py::getter<kHyperlinkXml>(),       py::getter<kHyperlinkText>(),
    py::getter<kHyperlinkAnchor>(),    py::property<kHyperlinkTarget>(),
    py::getter<kHyperlinkElementId>(), {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_hyperlink_slots[] = {
    {Py_tp_methods, g_hyperlink_methods},
    {Py_tp_getset, g_hyperlink_getset},
    py::boxed_dealloc_slot<Hyperlink>(),
    {0, nullptr},
};

PyType_Spec g_hyperlink_spec = {"quorvel._core.NativeHyperlink", sizeof(py::Boxed<Hyperlink>), 0,
                                Py_TPFLAGS_DEFAULT, g_hyperlink_slots};

PyTypeObject* hyperlink_type() { return py::type_once(g_hyperlink_type, g_hyperlink_spec); }

constexpr py::Function kField{"field(instruction, text, properties=None)\n--\n\n", field_body};
constexpr py::Function kBookmarkNameFunction{"bookmark_name(text)\n--\n\n", bookmark_name_body};

const PyMethodDef g_functions[] = {
    py::method<kField>(),
    py::method<kBookmarkNameFunction>(),
};

}  // namespace

// Classes are matched by exact name; an unknown name gives nullptr, and a known one creates its
// type on first request.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeBookmarks") == 0) return bookmarks_type();
    if (std::strcmp(name, "NativeBookmark") == 0) return bookmark_type();
    if (std::strcmp(name, "NativeHyperlinks") == 0) return hyperlinks_type();
    if (std::strcmp(name, "NativeHyperlink") == 0) return hyperlink_type();
    return nullptr;
}

// Looks up field or bookmark_name by its registered Python name.
const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace links::python
