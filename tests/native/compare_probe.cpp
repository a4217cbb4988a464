// A test-only extension module, _compare_probe, that exposes the pieces of
// the comparison that have no Python surface of their own: the word
// boundaries of the segmentation and the word diff. Built in the build tree
// only.
#include <Python.h>

#include <string>
#include <vector>

#include "compare/words.hpp"
#include "py/convert.hpp"
#include "py/entry.hpp"
#include "text_util/word_break.hpp"

namespace {

using py::Ref;

// The tokens of `text` between its word boundaries.
Result<Ref> word_tokens_body(PyObject*, const py::Args& args) {
    const std::string_view text = TRY(args.str(0));
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t boundary : text_util::word_boundaries(text)) {
        pieces.push_back(text.substr(start, boundary - start));
        start = boundary;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return py::to_list(pieces, [](std::string_view piece) { return py::to_str(piece); });
}

// The opcodes as (old start, old end, new start, new end, equal) tuples.
Result<Ref> opcodes_body(PyObject*, const py::Args& args) {
    const std::string_view old_text = TRY(args.str(0));
    const std::string_view new_text = TRY(args.str(1));
    return py::to_list(
        compare::opcodes(old_text, new_text), [](const compare::Opcode& op) -> Result<Ref> {
            return py::checked(
                Py_BuildValue("(KKKKO)", (unsigned long long)op.old_start,
                              (unsigned long long)op.old_end, (unsigned long long)op.new_start,
                              (unsigned long long)op.new_end, op.equal ? Py_True : Py_False));
        });
}

constexpr py::Function kWordTokens{"word_tokens(text)\n--\n\n", word_tokens_body};
constexpr py::Function kOpcodes{"opcodes(old, new)\n--\n\n", opcodes_body};

PyMethodDef g_methods[] = {
    py::method<kWordTokens>(),
    py::method<kOpcodes>(),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_compare_probe", nullptr, 0, g_methods};

}  // namespace

PyMODINIT_FUNC PyInit__compare_probe() { return PyModuleDef_Init(&g_module); }
