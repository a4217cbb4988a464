// The Python face of the text model, for other areas whose functions accept
// or hand out NativeStory and NativeRange objects (links, revisions,
// comments, footnotes), as xml/python.hpp is for Xml.
#pragma once

#include <Python.h>

#include "error.hpp"
#include "py/args.hpp"
#include "py/ref.hpp"
#include "text/story.hpp"

namespace text::python {

// Argument `i` as the story of a NativeStory or the range of a NativeRange
// (TypeError naming it otherwise); valid as long as the call's arguments.
Result<const Story*> story_argument(const py::Args& args, size_t i);
Result<const Range*> range_argument(const py::Args& args, size_t i);
// A new NativeRange holding `range`.
Result<py::Ref> wrap(Range range);

}  // namespace text::python
