// Python classes NativeStory and NativeRange and the functions split and
// join_pair. Offsets cross this boundary as code points, the unit of both
// Python strings and projected text, so nothing is converted here. The long
// operations (text, find, replace) release the interpreter lock and build
// their Python result only after the tree lock is gone.
#include "registry.hpp"

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "py/convert.hpp"
#include "py/entry.hpp"
#include "py/types.hpp"
#include "py/unlocked.hpp"
#include "text/paragraphs.hpp"
#include "text/python.hpp"
#include "text/replace.hpp"
#include "text/story.hpp"
#include "xml/python.hpp"

namespace text::python {
namespace {

using py::Ref;

// Type objects for NativeStory and NativeRange, null until story_type or range_type first builds
// them; the functions are declared ahead because box_story and box_range need them before the
// specs below exist.
PyTypeObject* g_story_type = nullptr;
PyTypeObject* g_range_type = nullptr;
PyTypeObject* story_type();
PyTypeObject* range_type();

// Reach the C++ value inside a boxed object with no type check here, so callers pass only self or
// an argument already checked with args.instance.
Story& story_of(PyObject* self) { return py::unbox<Story>(self); }
Range& range_of(PyObject* self) { return py::unbox<Range>(self); }

// If the type object cannot be built, the pending Python exception becomes the error.
Result<Ref> box_story(Story story) {
    PyTypeObject* type = story_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box(type, std::move(story));
}

Result<Ref> box_range(Range range) {
    PyTypeObject* type = range_type();
    if (!type) return std::unexpected(py::python_error());
    return py::box(type, std::move(range));
}

// ---- NativeStory ----

Result<Ref> story_new(PyTypeObject*, const py::Args& args) {
    // Arguments in order: the Xml handle, the element's node id and the view name, which view_flag
    // turns into the `original` flag or fails on.
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    uint64_t element = TRY(args.u64(1));
    std::string_view view = TRY(args.str(2));
    bool original = TRY(Story::view_flag(view));
    Story story = TRY(Story::new_native(*handle, element, original));
    return box_story(std::move(story));
}

Result<Ref> story_xml(PyObject* self) { return xml::python::wrap(story_of(self).xml); }

// The projection runs with the interpreter lock released; the Python string is built only after
// `unlocked` leaves scope and the lock is back, which is why `text` is declared outside the block.
Result<Ref> story_text(PyObject* self) {
    const Story& story = story_of(self);
    Result<std::string> text;
    {
        py::Unlocked unlocked;
        text = story.text_native();
    }
    return py::to_str(TRY(std::move(text)));
}

// Reports "original" when the flag is set, else "current".
Result<Ref> story_view(PyObject* self) {
    return py::to_str(story_of(self).original ? "original" : "current");
}

Result<Ref> story_element_id(PyObject* self) { return py::to_int(story_of(self).element); }

// An empty literal is refused before the lock is dropped, and a miss returns None rather than an
// error; `start` is read as a signed integer, unlike the unsigned offsets of range and position.
Result<Ref> story_find(PyObject* self, const py::Args& args) {
    std::string_view literal = TRY(args.str(0));
    int64_t start = TRY(args.i64(1));
    if (literal.empty())
        return std::unexpected(Error::invalid("find requires a nonempty literal string"));
    const Story& story = story_of(self);
    Result<std::optional<Range>> found;
    {
        py::Unlocked unlocked;
        found = story.find(literal, start);
    }
    std::optional<Range> range = TRY(std::move(found));
    if (!range) return Ref::none();
    return box_range(std::move(*range));
}

Result<Ref> story_range(PyObject* self, const py::Args& args) {
    uint64_t start = TRY(args.u64(0));
    uint64_t end = TRY(args.u64(1));
    Range range = TRY(story_of(self).range_native(start, end));
    return box_range(std::move(range));
}

Result<Ref> story_position(PyObject* self, const py::Args& args) {
    uint64_t marker = TRY(args.u64(0));
    size_t offset = TRY(story_of(self).position_native(marker));
    return py::to_int(offset);
}

// Each doc string opens with a signature line ended by "--" and a blank line, the form CPython
// reads as __text_signature__; "$self" marks the bound instance.
constexpr py::Constructor kStoryNew{"NativeStory(xml, element, view=\"current\")\n--\n\n",
                                    story_new};
constexpr py::Getter kStoryXml{"xml", story_xml};
constexpr py::Getter kStoryText{"text", story_text};
constexpr py::Getter kStoryView{"view", story_view};
constexpr py::Getter kStoryElementId{"element_id", story_element_id};
constexpr py::Function kFind{"find($self, literal, start=0)\n--\n\n", story_find};
constexpr py::Function kRange{"range($self, start, end)\n--\n\n", story_range};
constexpr py::Function kPosition{"position($self, marker_id)\n--\n\n", story_position};

// Method and getter tables end with an all-null entry, the sentinel CPython scans for.
PyMethodDef g_story_methods[] = {
    py::method<kFind>(),
    py::method<kRange>(),
    py::method<kPosition>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_story_getset[] = {
    py::getter<kStoryXml>(),
    py::getter<kStoryText>(),
    py::getter<kStoryView>(),
    py::getter<kStoryElementId>(),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The constructor's doc string doubles as the class doc; the dealloc slot is typed on Story, the
// value the box holds.
PyType_Slot g_story_slots[] = {
    {Py_tp_doc, const_cast<char*>(kStoryNew.doc)},
    py::constructor_slot<kStoryNew>(),
    {Py_tp_methods, g_story_methods},
    {Py_tp_getset, g_story_getset},
    py::boxed_dealloc_slot<Story>(),
    {0, nullptr},
};

// The instance size is that of the box around a Story; without Py_TPFLAGS_BASETYPE the class
// cannot be subclassed from Python.
PyType_Spec g_story_spec = {"quorvel._core.NativeStory", sizeof(py::Boxed<Story>), 0,
                            Py_TPFLAGS_DEFAULT, g_story_slots};

// box_story and story_argument treat a null result as a raised Python error.
PyTypeObject* story_type() { return py::type_once(g_story_type, g_story_spec); }

// ---- NativeRange ----

Result<Ref> range_new(PyTypeObject*, const py::Args& args) {
    PyTypeObject* type = story_type();
    if (!type) return std::unexpected(py::python_error());
    PyObject* story = TRY(args.instance(0, type));
    uint64_t start = TRY(args.u64(1));
    uint64_t end = TRY(args.u64(2));
    Range range = TRY(story_of(story).range_native(start, end));
    return box_range(std::move(range));
}

Result<Ref> range_start(PyObject* self) { return py::to_int(range_of(self).start); }
Result<Ref> range_end(PyObject* self) { return py::to_int(range_of(self).end); }
// Each access boxes a new NativeStory from range.story(), so two reads give distinct Python
// objects.
Result<Ref> range_story(PyObject* self) { return box_story(range_of(self).story()); }

// Same lock pattern as story_text: project without the interpreter lock, convert after it is
// retaken.
Result<Ref> range_text(PyObject* self) {
    const Range& range = range_of(self);
    Result<std::string> text;
    {
        py::Unlocked unlocked;
        text = range.text_native();
    }
    return py::to_str(TRY(std::move(text)));
}

Result<Ref> range_paragraph_id(PyObject* self) {
    NodeId paragraph = TRY(range_of(self).paragraph_id());
    return py::to_int(paragraph);
}

// The immediately invoked lambda scopes the Unlocked guard to the replace call alone, so box_range
// runs with the lock held again; the returned range covers the inserted text.
Result<Ref> range_replace(PyObject* self, const py::Args& args) {
    std::string_view text = TRY(args.str(0));
    const Range& range = range_of(self);
    Result<Range> replaced = [&] {
        py::Unlocked unlocked;
        return replace(range, text);
    }();
    return box_range(TRY(std::move(replaced)));
}

constexpr py::Constructor kRangeNew{"NativeRange(story, start, end)\n--\n\n", range_new};
constexpr py::Getter kRangeStart{"start", range_start};
constexpr py::Getter kRangeEnd{"end", range_end};
constexpr py::Getter kRangeStory{"story", range_story};
constexpr py::Getter kRangeText{"text", range_text};
constexpr py::Getter kRangeParagraphId{"paragraph_id", range_paragraph_id};
constexpr py::Function kReplace{"replace($self, text)\n--\n\n", range_replace};

PyMethodDef g_range_methods[] = {
    py::method<kReplace>(),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_range_getset[] = {
    py::getter<kRangeStart>(),       py::getter<kRangeEnd>(),
    py::getter<kRangeStory>(),       py::getter<kRangeText>(),
    py::getter<kRangeParagraphId>(), {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_range_slots[] = {
    {Py_tp_doc, const_cast<char*>(kRangeNew.doc)},
    py::constructor_slot<kRangeNew>(),
    {Py_tp_methods, g_range_methods},
    {Py_tp_getset, g_range_getset},
    py::boxed_dealloc_slot<Range>(),
    {0, nullptr},
};

PyType_Spec g_range_spec = {"quorvel._core.NativeRange", sizeof(py::Boxed<Range>), 0,
                            Py_TPFLAGS_DEFAULT, g_range_slots};

PyTypeObject* range_type() { return py::type_once(g_range_type, g_range_spec); }

// ---- split, join_pair ----

Result<Ref> split_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    uint64_t paragraph = TRY(args.u64(1));
    uint64_t offset = TRY(args.u64(2));
    auto [made, kept] = TRY(split(*handle, paragraph, offset));
    return py::to_pair(TRY(py::to_int(made)), TRY(py::to_int(kept)));
}

Result<Ref> join_pair_body(PyObject*, const py::Args& args) {
    const xml::Xml* handle = TRY(xml::python::argument(args, 0));
    uint64_t first = TRY(args.u64(1));
    uint64_t second = TRY(args.u64(2));
    NodeId survivor = TRY(join_pair(*handle, first, second));
    return py::to_int(survivor);
}

constexpr py::Function kSplit{"split(xml, paragraph, offset)\n--\n\n", split_body};
constexpr py::Function kJoinPair{"join_pair(xml, first, second)\n--\n\n", join_pair_body};

// Looked up by name through function(); unlike the method tables above, this one has no sentinel
// entry.
const PyMethodDef g_functions[] = {
    py::method<kSplit>(),
    py::method<kJoinPair>(),
};

}  // namespace

Result<const Story*> story_argument(const py::Args& args, size_t i) {
    PyTypeObject* type = story_type();
    if (!type) return std::unexpected(py::python_error());
    return &story_of(TRY(args.instance(i, type)));
}

Result<const Range*> range_argument(const py::Args& args, size_t i) {
    PyTypeObject* type = range_type();
    if (!type) return std::unexpected(py::python_error());
    return &range_of(TRY(args.instance(i, type)));
}

Result<Ref> wrap(Range range) { return box_range(std::move(range)); }

// Maps an exported class name to its type object, building it on first request; any other name
// gives nullptr.
PyTypeObject* class_type(const char* name) {
    if (std::strcmp(name, "NativeStory") == 0) return story_type();
    if (std::strcmp(name, "NativeRange") == 0) return range_type();
    return nullptr;
}

const PyMethodDef* function(const char* name) { return py::find_function(g_functions, name); }

}  // namespace text::python
