// Python classes NativeComments and NativeComment. They only convert
// arguments and results; every member reads the package afresh. The work
// runs with the interpreter lock held, as no comment operation is long, and
// Python objects are built only after the tree and package locks are gone.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "comments/comments.hpp"
#include "package/python.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "text/python.hpp"

namespace comments::python {
namespace {

using py::Ref;

// Type objects for the two classes, left null until comments_type or comment_type first hands them
// to py::type_once together with their spec.
PyTypeObject* g_comments_type = nullptr;
PyTypeObject* g_comment_type = nullptr;
// Declared ahead because box_comment and the NativeComments functions need the comment type before
// its spec is defined further down.
PyTypeObject* comments_type();
PyTypeObject* comment_type();

// Both return a reference into the C++ value stored inside the Python object, so it stays valid
// only while self is alive; the two specs size their objects from py::Boxed for this.
Comments& comments_of(PyObject* self) { return py::unbox<Comments>(self); }
Comment& comment_of(PyObject* self) { return py::unbox<Comment>(self); }

// Takes the comment by value so callers can move it in; if the type cannot be made, the Python
// error already set is carried back as the error result instead of boxing into a null type.
Result<Ref> box_comment(Comment comment) {
    PyTypeObject* type = comment_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box(type, std::move(comment));
}

// Each element is boxed through box_comment, which receives a copy of the Comment because the
// lambda holds only a const reference.
Result<Ref> box_comments(const std::vector<Comment>& items) {
    return py::to_list(items, [](const Comment& comment) { return box_comment(comment); });
}

using text::python::range_argument;

// ---- NativeComments ----

Result<Ref> comments_new(PyTypeObject* type, const py::Args& args) {
    // The package comes from argument 0 and the new object is built from it; every later method
    // goes through that package, so nothing is cached here.
    const package::Package* package = TRY(package::python::argument(args, 0));
    return py::box(type, Comments{*package});
}

Result<Ref> comments_items(PyObject* self, const py::Args&) {
    // items is a static member and is given this object's package; an error while reading the
    // package means no list is built.
    std::vector<Comment> items = TRY(Comments::items(comments_of(self).package));
    return box_comments(items);
}

Result<Ref> comments_get(PyObject* self, const py::Args& args) {
    // The identifier is read as a signed 64-bit integer before get is called, so a non-integer
    // argument fails before the package is touched.
    const int64_t ident = TRY(args.i64(0));
    Comment found = TRY(comments_of(self).get(ident));
    return box_comment(std::move(found));
}

Result<Ref> comments_add(PyObject* self, const py::Args& args) {
    // Arguments are read in the order of the kAdd signature: the span must be a range object,
    // text, author and initials must be strings, and the date goes through optional_str so that it
    // may come back empty.
    const text::Range* span = TRY(range_argument(args, 0));
    const std::string_view text = TRY(args.str(1));
    const std::string_view author = TRY(args.str(2));
    const std::string_view initials = TRY(args.str(3));
    const std::optional<std::string_view> date = TRY(args.optional_str(4));
    Comment made = TRY(comments_of(self).add(*span, text, author, initials, date));
    return box_comment(std::move(made));
}

// Each doc string starts with the signature followed by a "--" line and a blank line, the form
// CPython reads as the text signature shown by help and inspect.
constexpr py::Constructor kCommentsNew{"NativeComments(package)\n--\n\n", comments_new};
constexpr py::Function kItems{"items($self)\n--\n\n", comments_items};
constexpr py::Function kGet{"get($self, ident)\n--\n\n", comments_get};
constexpr py::Function kAdd{"add($self, span, text, author, initials=\"\", date=None)\n--\n\n",
                            comments_add};

// The all-null entry ends the table, as CPython requires for method tables.
PyMethodDef g_comments_methods[] = {
    py::method<kItems>(),
    py::method<kGet>(),
    py::method<kAdd>(),
    {nullptr, nullptr, 0, nullptr},
};

// The constructor doc doubles as the class doc; the dealloc slot destroys the boxed Comments when
// the Python object goes, and the zero entry ends the slot list.
PyType_Slot g_comments_slots[] = {
    {Py_tp_doc, const_cast<char*>(kCommentsNew.doc)},
    py::constructor_slot<kCommentsNew>(),
    {Py_tp_methods, g_comments_methods},
    py::boxed_dealloc_slot<Comments>(),
    {0, nullptr},
};

// The basic size holds the boxed C++ value inline, the item size is zero because the objects are
// not variable-sized, and without Py_TPFLAGS_BASETYPE Python code cannot subclass the type.
PyType_Spec g_comments_spec = {"quorvel._core.NativeComments", sizeof(py::Boxed<Comments>), 0,
                               Py_TPFLAGS_DEFAULT, g_comments_slots};

PyTypeObject* comments_type() { return py::type_once(g_comments_type, g_comments_spec); }

// ---- NativeComment ----

Result<Ref> comment_id(PyObject* self) {
    // A failed PyLong conversion comes back through py::checked as an error result.
    const int64_t id = TRY(comment_of(self).id());
    return py::checked(PyLong_FromLongLong(id));
}

Result<Ref> comment_text(PyObject* self) { return py::to_str(TRY(comment_of(self).text())); }

// A comment whose author is absent gives None in Python rather than an empty string.
Result<Ref> comment_author(PyObject* self) {
    std::optional<std::string> author = TRY(comment_of(self).author());
    if (!author) return Ref::none();
    return py::to_str(*author);
}

Result<Ref> comment_range(PyObject* self) {
    text::Range range = TRY(comment_of(self).range());
    return text::python::wrap(std::move(range));
}

// None means the comment is not a reply; a parent link that cannot be resolved comes back from
// parent as an error instead.
Result<Ref> comment_parent(PyObject* self) {
    std::optional<Comment> parent = TRY(comment_of(self).parent());
    if (!parent) return Ref::none();
    return box_comment(std::move(*parent));
}

// Only direct replies are listed, each boxed as a new NativeComment.
Result<Ref> comment_replies(PyObject* self) {
    std::vector<Comment> replies = TRY(comment_of(self).replies());
    return box_comments(replies);
}

Result<Ref> comment_resolved(PyObject* self) {
    return Ref::boolean(TRY(comment_of(self).resolved()));
}

Result<Ref> comment_reply(PyObject* self, const py::Args& args) {
    const std::string_view text = TRY(args.str(0));
    const std::string_view author = TRY(args.str(1));
    const std::string_view initials = TRY(args.str(2));
    const std::optional<std::string_view> date = TRY(args.optional_str(3));
    Comment made = TRY(comment_of(self).reply(text, author, initials, date));
    return box_comment(std::move(made));
}

Result<Ref> comment_resolve(PyObject* self, const py::Args& args) {
    // The flag is read with exact_bool and passed on; resolve returns nothing, so Python gets
    // None.
    const bool value = TRY(args.exact_bool(0));
    TRY(comment_of(self).resolve(value));
    return Ref::none();
}

Result<Ref> comment_delete(PyObject* self, const py::Args&) {
    // The result is the number of comments removed, counting this one and every reply below it.
    return py::to_int(TRY(comment_of(self).erase()));
}

Result<Ref> comment_delete_thread(PyObject* self, const py::Args&) {
    // Removes the whole thread from its root comment, so siblings of this comment go too; the
    // count comes from the root's erase.
    return py::to_int(TRY(comment_of(self).erase_thread()));
}

// Only getters are declared for these attributes; changes go through reply, resolve, delete and
// delete_thread.
constexpr py::Getter kId{"id", comment_id};
constexpr py::Getter kText{"text", comment_text};
constexpr py::Getter kAuthor{"author", comment_author};
constexpr py::Getter kRange{"range", comment_range};
constexpr py::Getter kParent{"parent", comment_parent};
constexpr py::Getter kReplies{"replies", comment_replies};
constexpr py::Getter kResolved{"resolved", comment_resolved};
constexpr py::Function kReply{"reply($self, text, author, initials=\"\", date=None)\n--\n\n",
                              comment_reply};
constexpr py::Function kResolve{"resolve($self, value=True)\n--\n\n", comment_resolve};
constexpr py::Function kDelete{"delete($self)\n--\n\n", comment_delete};
constexpr py::Function kDeleteThread{"delete_thread($self)\n--\n\n", comment_delete_thread};

PyMethodDef g_comment_methods[] = {
    py::method<kReply>(),        py::method<kResolve>(),         py::method<kDelete>(),
    py::method<kDeleteThread>(), {nullptr, nullptr, 0, nullptr},
};

// The five-null entry ends the getset table.
PyGetSetDef g_comment_getset[] = {
    py::getter<kId>(),       py::getter<kText>(),
    py::getter<kAuthor>(),   py::getter<kRange>(),
    py::getter<kParent>(),   py::getter<kReplies>(),
    py::getter<kResolved>(), {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No constructor slot is given; in this file NativeComment objects are made only by box_comment.
PyType_Slot g_comment_slots[] = {
    {Py_tp_methods, g_comment_methods},
    {Py_tp_getset, g_comment_getset},
    py::boxed_dealloc_slot<Comment>(),
    {0, nullptr},
};

// Built like the NativeComments spec, but sized from py::Boxed<Comment>.
PyType_Spec g_comment_spec = {"quorvel._core.NativeComment", sizeof(py::Boxed<Comment>), 0,
                              Py_TPFLAGS_DEFAULT, g_comment_slots};

PyTypeObject* comment_type() { return py::type_once(g_comment_type, g_comment_spec); }

}  // namespace

// Maps a class name to its type object through comments_type or comment_type; an unknown name, or
// a type that fails to build, gives nullptr.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeComments") == 0) return comments_type();
    if (std::strcmp(name, "NativeComment") == 0) return comment_type();
    return nullptr;
}

// The module exposes no free functions, so every name gives nullptr and the argument is ignored.
const PyMethodDef* function(const char*) { return nullptr; }

}  // namespace comments::python
