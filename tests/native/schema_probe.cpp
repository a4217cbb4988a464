// A test-only extension module, _schema_probe, that exposes the schema
// model's internal checks (lexical forms, value checks, content-model
// matching, slot tables, index lookups) and the error rules the Python
// surface cannot reach (exceptions in entry points and edits) to the pytest
// suites. It links the objects of quorvel._core (all but its module entry),
// so it tests exactly the compiled code; it is built in the build tree only
// and never installed.
#include <Python.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "package_schema/part_index.hpp"
#include "py/entry.hpp"
#include "revisions/metadata.hpp"
#include "revisions/timestamp.hpp"
#include "schema/analysis.hpp"
#include "schema/facade.hpp"
#include "schema/image.hpp"
#include "schema/index.hpp"
#include "schema/lexical.hpp"
#include "schema/particle.hpp"
#include "schema/targets.hpp"
#include "schema/typing.hpp"
#include "schema/values.hpp"
#include "text_util/calendar.hpp"
#include "text_util/case.hpp"
#include "text_util/chars.hpp"
#include "text_util/quote.hpp"
#include "text_util/utf8.hpp"
#include "xml/parser.hpp"
#include "xml/xml.hpp"
#include "xsd/sources.hpp"
#include "xsd/validate.hpp"

#include <libxml/parser.h>

namespace {

using py::Ref;
using schema::GapSet;
using schema::Json;

// A null result from the C API means a Python exception is already set; it is carried out as an
// Error. Otherwise the new reference is stolen, so the Ref owns it.
Result<Ref> checked(PyObject* object) {
    if (!object) return std::unexpected(py::python_error());
    return Ref::steal(object);
}

// The explicit length keeps embedded NUL bytes and needs no terminator. Text that is not valid
// UTF-8 fails here with the Python decoding error.
Result<Ref> str(std::string_view text) {
    return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

// Accepts any range whose items str takes, such as strings or views. On the first failure the
// partly built list is released by its Ref and the error is returned.
template <class Range>
Result<Ref> str_list(const Range& texts) {
    Ref list = TRY(checked(PyList_New(0)));
    for (const auto& text : texts) {
        Ref item = TRY(str(text));
        if (PyList_Append(list.get(), item.get()) < 0) return std::unexpected(py::python_error());
    }
    return list;
}

// PyTuple_Pack takes its own references, so `a` and `b` can release theirs when this returns.
Result<Ref> pair(Ref a, Ref b) { return checked(PyTuple_Pack(2, a.get(), b.get())); }

// Malformed JSON is turned into an Invalid error here, instead of escaping as an exception to the
// entry wrapper.
Result<Json> json_argument(const py::Args& args, size_t i) {
    std::string_view text = TRY(args.str(i));
    try {
        return Json::parse(text);
    } catch (const Json::exception& fault) {
        return std::unexpected(Error::invalid(fault.what()));
    }
}

// Returns (valid, gaps): the gap list follows the iteration order of the GapSet.
Result<Ref> lexical_body(PyObject*, const py::Args& args) {
    std::string_view type = TRY(args.str(0));
    std::string_view value = TRY(args.str(1));
    GapSet gaps;
    bool valid = schema::lexical(type, value, gaps);
    return pair(Ref::boolean(valid), TRY(str_list(gaps)));
}

// Returns None when schema::boolean has no answer for the pair.
Result<Ref> boolean_body(PyObject*, const py::Args& args) {
    std::optional<bool> value = schema::boolean(TRY(args.str(0)), TRY(args.str(1)));
    return value ? Ref::boolean(*value) : Ref::none();
}

// `single` is passed straight through to read_float; None means the text was not accepted.
Result<Ref> read_float_body(PyObject*, const py::Args& args) {
    std::string_view text = TRY(args.str(0));
    bool single = TRY(args.boolean(1));
    std::optional<double> value = schema::read_float(text, single);
    if (!value) return Ref::none();
    return checked(PyFloat_FromDouble(*value));
}

// Returns None when the text does not decode; otherwise the decoded bytes as a bytes object.
Result<Ref> base64_body(PyObject*, const py::Args& args) {
    std::optional<std::string> bytes = schema::base64(TRY(args.str(0)));
    if (!bytes) return Ref::none();
    return checked(
        PyBytes_FromStringAndSize(bytes->data(), static_cast<Py_ssize_t>(bytes->size())));
}

// Returns (matched, gaps) in the same shape as lexical.
Result<Ref> pattern_body(PyObject*, const py::Args& args) {
    std::string_view pattern = TRY(args.str(0));
    std::string_view value = TRY(args.str(1));
    GapSet gaps;
    bool matched = schema::pattern(pattern, value, gaps);
    return pair(Ref::boolean(matched), TRY(str_list(gaps)));
}

// `validators` arrives as JSON text and is parsed before use; the result is (violations, gaps).
Result<Ref> check_value_body(PyObject*, const py::Args& args) {
    std::string_view type = TRY(args.str(0));
    Json validators = TRY(json_argument(args, 1));
    std::string_view value = TRY(args.str(2));
    std::string_view target = TRY(args.str(3));
    GapSet gaps;
    std::vector<std::string> violations =
        schema::check_value(type, validators, value, target, gaps);
    return pair(TRY(str_list(violations)), TRY(str_list(gaps)));
}

// The value may be None, which reaches check_attr as an empty optional, meaning the attribute is
// absent.
Result<Ref> check_attr_body(PyObject*, const py::Args& args) {
    Json entry = TRY(json_argument(args, 0));
    std::optional<std::string_view> value = TRY(args.optional_str(1));
    std::string_view target = TRY(args.str(2));
    GapSet gaps;
    std::vector<std::string> violations = schema::check_attr(entry, value, target, gaps);
    return pair(TRY(str_list(violations)), TRY(str_list(gaps)));
}

// The rank fits in a uint8_t and is widened to a Python int; None when there is no rank.
Result<Ref> rank_body(PyObject*, const py::Args& args) {
    std::optional<uint8_t> rank = schema::rank(TRY(args.str(0)));
    if (!rank) return Ref::none();
    return checked(PyLong_FromLong(*rank));
}

// A refused target raises through TRY; an accepted one returns None.
Result<Ref> check_target_body(PyObject*, const py::Args& args) {
    TRY(schema::check_target(TRY(args.str(0))));
    return Ref::none();
}

// A plain bool of namespace_available for (uri, target).
Result<Ref> namespace_available_body(PyObject*, const py::Args& args) {
    return Ref::boolean(schema::namespace_available(TRY(args.str(0)), TRY(args.str(1))));
}

// match(particle, children, start, target, owner, budget): children is a
// list of (type id, namespace URI) pairs; returns (positions, gaps, budget
// left).
Result<Ref> match_body(PyObject*, const py::Args& args) {
    // The particle comes from JSON text and is compiled on every call, so each call stands alone.
    Json particle_json = TRY(json_argument(args, 0));
    PyObject* list = args[1];
    // Only a real list is accepted; any other sequence is refused with a type error on argument 1.
    if (!PyList_Check(list)) return std::unexpected(args.type_error(1, "list"));
    std::vector<std::string> texts;
    texts.reserve(2 * static_cast<size_t>(PyList_GET_SIZE(list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        const char *type = nullptr, *uri = nullptr;
        // Each item must be a tuple of two str. The char pointers belong to the item, so they are
        // copied into `texts` at once.
        if (!PyArg_ParseTuple(item, "ss", &type, &uri)) return std::unexpected(py::python_error());
        texts.emplace_back(type);
        texts.emplace_back(uri);
    }
    std::vector<schema::MatchChild> children;
    // `children` is built only after `texts` is complete, so no later emplace can move the strings
    // its entries refer to.
    for (size_t i = 0; i < texts.size(); i += 2) children.push_back({texts[i], texts[i + 1]});
    uint64_t start = TRY(args.u64(2));
    uint64_t target = TRY(args.u64(3));
    std::string_view owner = TRY(args.str(4));
    uint64_t budget = TRY(args.u64(5));
    schema::Particle particle = schema::Particle::compile(particle_json);
    GapSet gaps;
    // The target is clamped to 255 before narrowing, so a large number such as 300 becomes 255
    // instead of wrapping to 44.
    std::vector<size_t> ends =
        particle.matches(children, start, static_cast<uint8_t>(std::min<uint64_t>(target, 255)),
                         owner, gaps, budget);
    Ref positions = TRY(checked(PyList_New(0)));
    for (size_t end : ends) {
        Ref item = TRY(checked(PyLong_FromSize_t(end)));
        if (PyList_Append(positions.get(), item.get()) < 0)
            return std::unexpected(py::python_error());
    }
    // `budget` is read back after matches and reported as the budget left.
    Ref left = TRY(checked(PyLong_FromUnsignedLongLong(budget)));
    return checked(PyTuple_Pack(3, positions.get(), TRY(str_list(gaps)).get(), left.get()));
}

// analyze_schema(data, target): the analysis report of the tree parsed from
// `data` as JSON text, without the XSD pass (whose cost and issues the
// content-model tests have no use for).
Result<Ref> analyze_schema_body(PyObject*, const py::Args& args) {
    // The bytes are parsed under the same size and depth limits as ordinary input.
    std::string_view data = TRY(args.bytes(0));
    std::string_view target = TRY(args.str(1));
    xml::Document tree = TRY(xml::parse_bytes_limited(data, xml::kMaxXmlBytes, xml::kMaxDepth));
    // Stands in for the XSD pass: it validates no roots and adds neither gaps nor issues.
    auto no_xsd = [](const xml::Document&, std::string_view, GapSet&, Json&) -> Result<size_t> {
        return 0;
    };
    Json report = TRY(schema::analyze_document(tree, target, {}, nullptr, false, no_xsd));
    return str(report.dump());
}

// bounds(particle): [(present, min, max)] for the seven targets.
Result<Ref> bounds_body(PyObject*, const py::Args& args) {
    // Compiles the particle and lists its per-target bounds in the particle's own order.
    Json particle_json = TRY(json_argument(args, 0));
    schema::Particle particle = schema::Particle::compile(particle_json);
    Ref list = TRY(checked(PyList_New(0)));
    for (const schema::Bound& bound : particle.bounds) {
        // The "O" format adds its own reference to Py_True or Py_False, so the borrowed singletons
        // can be passed as they are.
        Ref item = TRY(checked(Py_BuildValue("(OKK)", bound.present ? Py_True : Py_False,
                                             static_cast<unsigned long long>(bound.min),
                                             static_cast<unsigned long long>(bound.max))));
        if (PyList_Append(list.get(), item.get()) < 0) return std::unexpected(py::python_error());
    }
    return list;
}

// Keys are (uri, local) tuples built with explicit lengths, so views that are not NUL-terminated
// are read correctly; values are the ranks.
Result<Ref> slots_dict(const schema::SlotTable& table) {
    Ref dict = TRY(checked(PyDict_New()));
    for (const auto& [name, rank] : table) {
        Ref key = TRY(checked(
            Py_BuildValue("(s#s#)", name.uri.data(), static_cast<Py_ssize_t>(name.uri.size()),
                          name.local.data(), static_cast<Py_ssize_t>(name.local.size()))));
        Ref value = TRY(checked(PyLong_FromUnsignedLong(rank)));
        if (PyDict_SetItem(dict.get(), key.get(), value.get()) < 0)
            return std::unexpected(py::python_error());
    }
    return dict;
}

// slot_table(particle): {(uri, local): rank}.
Result<Ref> slot_table_body(PyObject*, const py::Args& args) {
    // The slot table is worked out from a particle given as JSON, independent of the index.
    Json particle = TRY(json_argument(args, 0));
    return slots_dict(schema::slot_table(particle));
}

// type_slots(type_id): the index's slot table of a type, or None.
Result<Ref> type_slots_body(PyObject*, const py::Args& args) {
    // Returns None when the index holds no slot table for the type.
    std::string_view type_id = TRY(args.str(0));
    const schema::SchemaIndex& index = schema::schema_index();
    auto found = index.slot_tables.find(type_id);
    if (found == index.slot_tables.end()) return Ref::none();
    return slots_dict(found->second);
}

Result<Ref> root_type_body(PyObject*, const py::Args& args) {
    std::string_view uri = TRY(args.str(0));
    std::string_view local = TRY(args.str(1));
    const schema::SchemaIndex& index = schema::schema_index();
    // Returns None both when the name is not a root and when its entry holds no type, which
    // index_counts counts as ambiguous.
    auto found = index.roots.find({uri, local});
    if (found == index.roots.end() || !found->second) return Ref::none();
    return str(*found->second);
}

// index_counts(): sizes of the index maps and root statistics.
Result<Ref> index_counts_body(PyObject*, const py::Args&) {
    const schema::SchemaIndex& index = schema::schema_index();
    // `multiple` counts names shared by more than one type; `ambiguous` counts roots whose entry
    // holds no type.
    size_t ambiguous = 0, multiple = 0;
    for (const auto& [name, list] : index.types_by_name)
        if (list.size() > 1) ++multiple;
    for (const auto& [name, root] : index.roots)
        if (!root) ++ambiguous;
    return checked(Py_BuildValue("{s:n,s:n,s:n,s:n,s:n,s:n,s:n}", "roots", index.roots.size(),
                                 "particles", index.particles.size(), "slot_tables",
                                 index.slot_tables.size(), "enums", index.enums_by_full_name.size(),
                                 "multiple", multiple, "ambiguous", ambiguous, "semantics_contexts",
                                 index.semantics_by_context.size()));
}

// compact_index_check(): compares every answer of the compact image's
// lookups (roots, child types, types by name, versions, namespaces, facade
// data) with the maps built from the JSON, plus an absent name under each
// parent. Returns (counts of items compared, list of mismatch texts).
// Whether two compiled particles are the same tree.
bool same_particle(const schema::Particle& a, const schema::Particle& b) {
    // Scalars and child counts are compared first, then each per-target bound, then the items in
    // pairs through recursion. The earlier equal-size check keeps b.items[i] in range.
    if (a.kind != b.kind || a.text != b.text || a.require_filter != b.require_filter ||
        a.size != b.size || a.items.size() != b.items.size())
        return false;
    for (size_t i = 0; i < a.bounds.size(); ++i)
        if (a.bounds[i].present != b.bounds[i].present || a.bounds[i].min != b.bounds[i].min ||
            a.bounds[i].max != b.bounds[i].max)
            return false;
    for (size_t i = 0; i < a.items.size(); ++i)
        if (!same_particle(a.items[i], b.items[i])) return false;
    return true;
}

// Compares every lookup answer against the JSON-built index, collecting one text per mismatch
// instead of stopping at the first. Each section also probes an absent key, so a lookup that finds
// too much is caught along with one that finds too little.
Result<Ref> compact_index_check_body(PyObject*, const py::Args&) {
    const schema::SchemaIndex& index = schema::schema_index();
    std::vector<std::string> bad;
    // Renders an optional answer as a quoted text or "none" for the mismatch message.
    auto text = [](std::optional<std::string_view> v) {
        return v ? "'" + std::string(*v) + "'" : std::string("none");
    };
    // Formats an element name as "{uri}local".
    auto where = [](const schema::ElementName& name) {
        return "{" + std::string(name.uri) + "}" + std::string(name.local);
    };
    size_t children = 0;
    for (const auto& [name, root] : index.roots)
        if (schema::root_type(name) != root)
            bad.push_back("root " + where(name) + ": " + text(schema::root_type(name)) +
                          " != " + text(root));
    for (const auto& [type_id, map] : index.child_types) {
        for (const auto& [name, child] : map) {
            ++children;
            if (schema::child_type(type_id, name) != child)
                bad.push_back("child " + std::string(type_id) + " " + where(name));
        }
        // A name that no parent declares must not resolve under any parent.
        if (schema::child_type(type_id, {"urn:absent", "absent"}))
            bad.push_back("absent child found under " + std::string(type_id));
        std::optional<schema::image::Record> type =
            schema::image::find(schema::image::Table::Types, type_id);
        // The record's child-count word must equal the size of the index's map for that type.
        if (!type || type->word(schema::image::type_field::kChildCount) != map.size())
            bad.push_back("child count of " + std::string(type_id));
    }
    // Particles, semantics and enumerations as the module reads them, built
    // one by one, against the whole index.
    size_t particles = 0;
    for (const auto& [type_id, map] : index.child_types) {
        const schema::Particle* lazy = schema::particle_of(type_id);
        auto found = index.particles.find(type_id);
        // The lazily built particle must be null exactly when the index has none for the type, and
        // otherwise must be the same tree.
        if (found == index.particles.end() ? lazy != nullptr
                                           : !lazy || !same_particle(*lazy, found->second))
            bad.push_back("particle of " + std::string(type_id));
        // Only the particles that exist are counted.
        particles += lazy != nullptr;
    }
    size_t constraints = 0;
    for (const auto& [context, list] : index.semantics_by_context) {
        const schema::Constraints* lazy = schema::semantics_of(context);
        bool same = lazy && lazy->size() == list.size();
        for (size_t i = 0; same && i < list.size(); ++i)
            same = (*lazy)[i].first == list[i].first && *(*lazy)[i].second == *list[i].second;
        if (!same) bad.push_back("semantics of " + where(context));
        constraints += list.size();
    }
    // The image's semantics table must hold as many constraints as all contexts together.
    if (schema::image::count(schema::image::Table::Semantics) != constraints)
        bad.push_back("semantic constraint count");
    if (schema::semantics_of({"urn:absent", "p"})) bad.push_back("semantics of an absent context");
    // Each enumeration must be found by its full name with the same JSON.
    for (const auto& [full_name, entry] : index.enums_by_full_name) {
        const Json* lazy = schema::enum_named(full_name);
        if (!lazy || *lazy != *entry) bad.push_back("enumeration named " + std::string(full_name));
    }
    if (schema::image::count(schema::image::Table::EnumNames) != index.enums_by_full_name.size())
        bad.push_back("enumeration name count");
    // Every entry parsed on its own against the same place in the whole JSON.
    const Json& data = schema::schema();
    // `entries` counts every top-level section, type entry and enumeration entry compared below.
    size_t entries = 0;
    // Each section read on its own must equal the same key of the whole JSON.
    for (auto it = data.begin(); it != data.end(); ++it, ++entries)
        if (schema::section(it.key()) != it.value()) bad.push_back("section " + it.key());
    for (auto it = data.at("types").begin(); it != data.at("types").end(); ++it, ++entries)
        if (schema::type_entry(it.key()) != it.value()) bad.push_back("type entry " + it.key());
    for (auto it = data.at("enums").begin(); it != data.at("enums").end(); ++it, ++entries) {
        const Json* lazy = schema::enum_entry(it.key());
        if (!lazy || *lazy != it.value()) bad.push_back("enumeration entry " + it.key());
    }
    // Absent names must give null JSON or no entry.
    if (!schema::section("absent").is_null() || !schema::type_entry("absent/x").is_null() ||
        schema::enum_entry("absent") || schema::enum_named("absent"))
        bad.push_back("an absent entry was found");
    // `slots` sums the entries of all slot tables, for the counts reported at the end.
    size_t slots = 0;
    for (const auto& [type_id, table] : index.slot_tables) {
        slots += table.size();
        const schema::SlotTable* compact = schema::slot_table_of(type_id);
        if (!compact || *compact != table) bad.push_back("slot table of " + std::string(type_id));
    }
    // A type with a child map but no slot table in the index must have no compact slot table
    // either.
    for (const auto& [type_id, map] : index.child_types)
        if (!index.slot_tables.contains(type_id) && schema::slot_table_of(type_id))
            bad.push_back("slot table without a content model: " + std::string(type_id));
    for (const auto& [name, list] : index.types_by_name)
        if (schema::types_named(name) != list) bad.push_back("types named " + where(name));
    for (const auto& [name, version] : index.element_versions)
        if (schema::element_version(name) != version) bad.push_back("version of " + where(name));
    for (const auto& [uri, version] : index.namespace_versions)
        if (schema::namespace_version(uri) != version)
            bad.push_back("version of " + std::string(uri));
    using schema::image::Table;
    if (schema::image::count(Table::Roots) != index.roots.size()) bad.push_back("root count");
    if (schema::image::count(Table::Names) != index.types_by_name.size())
        bad.push_back("name count");
    if (schema::image::count(Table::ElementVersions) != index.element_versions.size())
        bad.push_back("element version count");
    if (schema::image::count(Table::NamespaceVersions) != index.namespace_versions.size())
        bad.push_back("namespace version count");
    // Every absent key must miss, and types_named must come back empty.
    if (schema::child_type("no-such-type/x", {"", "x"}) || schema::root_type({"urn:absent", "p"}) ||
        schema::element_version({"urn:absent", "p"}) || schema::namespace_version("urn:absent") ||
        !schema::types_named({"urn:absent", "p"}).empty())
        bad.push_back("an absent key was found");

    // The namespace table, both ways, against the JSON object walked in its
    // key order.
    const Json& namespaces = schema::schema().at("namespaces");
    // The table maps prefix to URI. prefix_of must give the first prefix, in the object's
    // iteration order, that maps to the URI. Example: if "a" and "b" both map to U and "a" comes
    // first, prefix_of(U) must be "a".
    for (auto it = namespaces.begin(); it != namespaces.end(); ++it) {
        std::string_view uri = it.value().get_ref<const std::string&>();
        if (schema::namespace_uri(it.key()) != uri) bad.push_back("namespace of " + it.key());
        std::string_view first;
        for (auto other = namespaces.begin(); other != namespaces.end(); ++other)
            if (other.value() == it.value()) {
                first = other.key();
                break;
            }
        if (schema::prefix_of(uri) != first) bad.push_back("prefix of " + std::string(uri));
    }
    // Unknown prefixes and URIs must map to empty text.
    if (schema::namespace_uri("no-such-prefix") != "" || schema::prefix_of("urn:absent") != "")
        bad.push_back("an absent namespace was found");

    // Facade data against the JSON's `types` and `enums`.
    auto flag = [](const Json& entry, const char* key) {
        const Json* value = schema::member(entry, key);
        return value && value->is_boolean() && value->get<bool>();
    };
    std::vector<schema::FacadeType> types = schema::facade_types();
    size_t t = 0, attributes = 0;
    const Json& all_types = schema::schema().at("types");
    // The facade types are expected in the JSON's order with abstract types skipped, so one index
    // `t` walks both lists together.
    for (auto it = all_types.begin(); it != all_types.end(); ++it) {
        if (flag(it.value(), "is_abstract")) continue;
        if (t >= types.size()) {
            bad.push_back("facade types end early");
            break;
        }
        const schema::FacadeType& type = types[t++];
        const Json* listed = schema::member(it.value(), "attributes");
        bool same = type.type_id == it.key() &&
                    type.class_name == schema::text_of(it.value(), "class_name") &&
                    type.is_text == flag(it.value(), "is_text") &&
                    type.attributes.size() == (listed ? listed->size() : 0);
        // Attributes are compared pair by pair as (PropertyName, Type); `attributes` counts the
        // pairs that were compared.
        for (size_t a = 0; same && a < type.attributes.size(); ++a, ++attributes)
            same = type.attributes[a].first == schema::text_of((*listed)[a], "PropertyName") &&
                   type.attributes[a].second == schema::text_of((*listed)[a], "Type");
        if (!same) bad.push_back("facade type " + it.key());
    }
    // Facade types left over after the walk mean the facade holds extra types.
    if (t != types.size()) bad.push_back("facade type count");
    std::vector<schema::FacadeEnum> enums = schema::facade_enums();
    size_t e = 0, members = 0;
    const Json& all_enums = schema::schema().at("enums");
    // The walk stops at the shorter of the two lists; the count check below catches any difference
    // in length.
    for (auto it = all_enums.begin(); it != all_enums.end() && e < enums.size(); ++it, ++e) {
        const schema::FacadeEnum& item = enums[e];
        const Json& facets = it.value().at("Facets");
        bool same = item.full_name == schema::text_of(it.value(), "full_name") &&
                    item.name == schema::text_of(it.value(), "Name") &&
                    item.members.size() == facets.size();
        for (size_t m = 0; same && m < item.members.size(); ++m, ++members) {
            std::string_view value = schema::text_of(facets[m], "Value");
            std::string_view name = schema::text_of(facets[m], "Name");
            // A facet with no Name takes its Value as the member name. Example: {"Value": "auto"}
            // is expected as ("auto", "auto").
            same = item.members[m].first == (name.empty() ? value : name) &&
                   item.members[m].second == value;
        }
        if (!same) bad.push_back("facade enum " + it.key());
    }
    // The count check fires on a walk cut short by the facade list as well as on lists of unequal
    // length.
    if (e != all_enums.size() || enums.size() != all_enums.size())
        bad.push_back("facade enum count");

    // The counts let the test check that each comparison ran over a non-empty set.
    Ref counts = TRY(checked(
        Py_BuildValue("{s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n,s:n}", "particles",
                      particles, "slot_tables", index.slot_tables.size(), "slots", slots, "roots",
                      index.roots.size(), "child_maps", index.child_types.size(), "children",
                      children, "names", index.types_by_name.size(), "namespaces",
                      namespaces.size(), "facade_types", t, "attributes", attributes,
                      "facade_members", members, "constraints", constraints, "entries", entries)));
    return pair(std::move(counts), TRY(str_list(bad)));
}

// part_catalogue_check(): compares the part catalogue's answers from the
// compact image (class entries, roots, permits, classes by content type)
// with the same rules applied to the JSON's `parts` and `types`, for every
// class. Returns (counts of items compared, list of mismatch texts).
Result<Ref> part_catalogue_check_body(PyObject*, const py::Args&) {
    using package_schema::ElementName;
    // Rebuilds each part class's expected answers from the JSON with the same rules, and collects
    // one text per mismatch.
    std::vector<std::string> bad;
    const Json& parts = schema::schema().at("parts");
    // Local name -> the distinct element names of the types' qualified names.
    std::map<std::string_view, std::vector<ElementName>> names;
    // Maps a local name to the distinct qualified element names of all types, so a bare root name
    // can be resolved only when it is unique.
    for (const Json& entry : schema::schema().at("types")) {
        std::string_view qname = schema::text_of(entry, "qname");
        if (qname.empty()) continue;
        ElementName name = schema::element_name(qname);
        std::vector<ElementName>& known = names[name.local];
        if (std::find(known.begin(), known.end(), name) == known.end()) known.push_back(name);
    }
    // Gives nullopt when the member is absent or is not a string, so a missing field can compare
    // as empty.
    auto text = [](const Json& entry, const char* key) -> std::optional<std::string_view> {
        const Json* value = schema::member(entry, key);
        if (!value || !value->is_string()) return std::nullopt;
        return std::string_view(value->get_ref<const std::string&>());
    };
    size_t roots = 0, permits = 0, by_content = 0;
    for (auto it = parts.begin(); it != parts.end(); ++it) {
        const std::string& part_class = it.key();
        const Json& entry = it.value();
        std::optional<package_schema::PartClass> found =
            package_schema::part_class_entry(part_class);
        // A missing string field on the JSON side is expected to be empty text on the compact
        // side.
        if (!found || found->name != part_class ||
            found->relationship_type != text(entry, "RelationshipType").value_or("") ||
            found->content_type != text(entry, "ContentType").value_or("") ||
            found->target != text(entry, "Target").value_or(""))
            bad.push_back("entry of " + part_class);

        std::optional<ElementName> root;
        // With "Root", the namespace comes from the prefix before ':' (the whole text when there
        // is none) and the local name from RootElement. Without it, RootElement resolves only if
        // exactly one qualified name has that local; two namespaces with the same local leave no
        // expected root.
        if (std::optional<std::string_view> type = text(entry, "Root")) {
            root = ElementName{schema::namespace_uri(type->substr(0, type->find(':'))),
                               text(entry, "RootElement").value_or("")};
        } else if (std::optional<std::string_view> local = text(entry, "RootElement")) {
            auto named = names.find(*local);
            if (named != names.end() && named->second.size() == 1) root = named->second.front();
        }
        Result<ElementName> compact = package_schema::part_root(part_class);
        // The root must be present on both sides or on neither, and equal when present.
        if (root.has_value() != compact.has_value() || (root && *root != *compact))
            bad.push_back("root of " + part_class);
        roots += root.has_value();

        // The expected permits are keyed by the relationship type of each child class.
        // insert_or_assign lets a later Children item with the same type replace an earlier one,
        // and items whose class has no relationship type are skipped.
        std::map<std::string_view, std::pair<const Json*, const Json*>> expected;
        if (const Json* children = schema::member(entry, "Children");
            children && children->is_array())
            for (const Json& item : *children) {
                const Json* child = schema::member(parts, schema::text_of(item, "Name"));
                std::optional<std::string_view> type =
                    child ? text(*child, "RelationshipType") : std::nullopt;
                if (type) expected.insert_or_assign(*type, std::pair(&item, child));
            }
        const package_schema::PermitMap& table = package_schema::rules(part_class);
        if (table.size() != expected.size()) bad.push_back("permit count of " + part_class);
        for (const auto& [type, pair] : expected) {
            auto permit = table.find(type);
            const Json& children = entry.at("Children");
            // Item and child class are checked by object identity, so the permit must point at
            // exactly the Children entry kept above, not just at an equal one.
            if (permit == table.end() || permit->second.item >= children.size() ||
                &children[permit->second.item] != pair.first ||
                schema::member(parts, permit->second.child_class) != pair.second ||
                permit->second.name != text(*pair.second, "Name"))
                bad.push_back("permit " + std::string(type) + " of " + part_class);
            // Counted whether or not the permit matched.
            ++permits;
        }

        std::optional<std::string_view> type = text(entry, "RelationshipType");
        std::optional<std::string_view> content_type = text(entry, "ContentType");
        // The expected class is the one class sharing both the relationship type and the content
        // type. The loop includes this class itself, so `one` is always set; a second hit marks it
        // as several and the expected answer becomes none.
        if (type && content_type) {
            std::optional<std::string_view> one;
            bool several = false;
            for (auto other = parts.begin(); other != parts.end(); ++other)
                if (text(other.value(), "RelationshipType") == type &&
                    text(other.value(), "ContentType") == content_type) {
                    several = several || one.has_value();
                    one = other.key();
                }
            if (several) one.reset();
            if (package_schema::class_by_content(*type, *content_type) != one)
                bad.push_back("class by content of " + part_class);
            ++by_content;
        }
    }
    // The image must hold one part class per JSON entry.
    if (schema::image::count(schema::image::Table::Parts) != parts.size())
        bad.push_back("class count");
    // An unknown class must have no entry, no permits and no root, and an unknown pair must map to
    // no class.
    if (package_schema::part_class_entry("NoSuchPart") ||
        !package_schema::rules("NoSuchPart").empty() || package_schema::part_root("NoSuchPart") ||
        package_schema::class_by_content("urn:absent", "text/absent"))
        bad.push_back("an absent class was found");
    Ref counts = TRY(checked(Py_BuildValue("{s:n,s:n,s:n,s:n}", "classes", parts.size(), "roots",
                                           roots, "permits", permits, "by_content", by_content)));
    return pair(std::move(counts), TRY(str_list(bad)));
}

// schema_json(pointer): the embedded schema data at a JSON pointer, as
// compact JSON text ("" for the whole value); KeyError when absent.
Result<Ref> schema_json_body(PyObject*, const py::Args& args) {
    // "" addresses the whole value. A malformed pointer, or one naming nothing, throws a JSON
    // exception, which becomes a Missing error.
    std::string_view pointer = TRY(args.str(0));
    std::string text;
    try {
        const Json& value = schema::schema().at(Json::json_pointer(std::string(pointer)));
        text = value.dump();
    } catch (const Json::exception& fault) {
        return std::unexpected(Error::missing(fault.what()));
    }
    return str(text);
}

// xsd_sources(): (import text, sorted core namespaces, sorted global element
// declarations as "{namespace}local").
Result<Ref> xsd_sources_body(PyObject*, const py::Args&) {
    const std::string* failure = nullptr;
    const xsd::Sources* sources = xsd::sources(&failure);
    if (!sources) return std::unexpected(Error::invalid(*failure));
    // The sets sort and copy the viewed texts, so the Python lists come out in a stable order.
    std::set<std::string> core(sources->core.begin(), sources->core.end());
    std::set<std::string> declarations(sources->declarations.begin(), sources->declarations.end());
    Ref imports = TRY(str(sources->imports));
    Ref core_list = TRY(str_list(core));
    Ref declaration_list = TRY(str_list(declarations));
    return checked(PyTuple_Pack(3, imports.get(), core_list.get(), declaration_list.get()));
}

// xsd_compile(): compiles the XSD set on this thread (sources first), as
// the first analyze does; None.
Result<Ref> xsd_compile_body(PyObject*, const py::Args&) {
    // Builds the sources first because compiled needs them. The compiled set then stays with this
    // thread for later calls.
    const std::string* failure = nullptr;
    const xsd::Sources* sources = xsd::sources(&failure);
    if (!sources) return std::unexpected(Error::invalid(*failure));
    TRY(xsd::compiled(*sources));
    return Ref::none();
}

// xsd_pair(text, count): pairs the elements of `text`, parsed by libxml2,
// with `count` source ids.
Result<Ref> xsd_pair_body(PyObject*, const py::Args& args) {
    std::string_view text = TRY(args.str(0));
    uint64_t count = TRY(args.u64(1));
    // libxml2 is initialised before its first use on this path.
    xsd::init_libxml();
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
    if (!doc) return std::unexpected(Error::invalid("unparsable"));
    std::vector<xml::NodeId> ids(count);
    // Each id equals its position, so a paired element's mark equals its rank in pre-order.
    for (uint64_t i = 0; i < count; ++i) ids[i] = i;
    Result<void> paired = xsd::pair_elements(doc, ids);
    // The document is freed before the result is checked, so a mismatch leaks nothing; the marks
    // left in it are never read.
    xmlFreeDoc(doc);
    TRY(std::move(paired));
    return Ref::none();
}

// The date normaliser, reached before any public function takes a date.
Result<Ref> timestamp_body(PyObject*, const py::Args& args) {
    // A None date reaches the normaliser as an empty optional.
    std::optional<std::string_view> date = TRY(args.optional_str(0));
    return str(TRY(revisions::timestamp(date)));
}

// Revision marks built by one change-tracking Metadata over the tree parsed
// from `data`, one per name, each serialised.
Result<Ref> revision_marks_body(PyObject*, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    std::string_view author = TRY(args.str(1));
    std::optional<std::string_view> date = TRY(args.optional_str(2));
    std::vector<std::string> names;
    // Any iterable is accepted.
    Ref iterator = TRY(checked(PyObject_GetIter(args[3])));
    // PyIter_Next returns null both at the end and on error, so PyErr_Occurred below tells the two
    // apart.
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        Py_ssize_t length = 0;
        // Non-str items fail here. The UTF-8 buffer belongs to the item, so it is copied into
        // `names`.
        const char* text = PyUnicode_AsUTF8AndSize(item.get(), &length);
        if (!text) return std::unexpected(py::python_error());
        names.emplace_back(text, static_cast<size_t>(length));
    }
    if (PyErr_Occurred()) return std::unexpected(py::python_error());
    // All names are read before the tree is parsed, so a bad iterable is reported first.
    xml::Document tree = TRY(xml::parse_bytes_limited(data, xml::kMaxXmlBytes, xml::kMaxDepth));
    // One Metadata builds every mark, so the marks share its author, its date and its state across
    // names.
    revisions::Metadata metadata = TRY(revisions::Metadata::create(tree, author, date));
    std::vector<std::string> marks;
    for (const std::string& name : names) {
        xml::Document mark = TRY(metadata.element(name, nullptr));
        marks.push_back(TRY(xml::Document::serialize(mark)));
    }
    return str_list(marks);
}

// throw_in_entry(kind): a body that throws instead of returning, to show
// that the entry wrapper turns every C++ exception into a Python one.
Result<Ref> throw_in_entry_body(PyObject*, const py::Args& args) {
    // Each kind reaches a different way out of the body. substr(7) on a three-character text
    // throws out_of_range, parsing "{" throws a JSON exception, and "other" throws an int, which
    // is not a std::exception. An unknown kind returns None.
    std::string_view kind = TRY(args.str(0));
    if (kind == "panic") panic("probe panic");
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "out_of_range") return str(std::string_view("abc").substr(7));
    if (kind == "json") return str(Json::parse("{").dump());
    if (kind == "other") throw 7;
    return Ref::none();
}

// raise_with_context(context): a TypeError raised by Python code, carried
// as an Error that gains `context` on its way out (Result::context).
Result<Ref> raise_with_context_body(PyObject*, const py::Args& args) {
    // The Python error is set first so that python_error() can pick it up as an Error; the context
    // is then added on the way out.
    std::string context(TRY(args.str(0)));
    PyErr_SetString(PyExc_TypeError, "expected bytes");
    Result<Ref> failed = std::unexpected(py::python_error());
    return std::move(failed).context(context);
}

// The exception a probe edit throws after its first change.
[[noreturn]] void throw_kind(std::string_view kind) {
    // bad_alloc and out_of_range are standard exceptions; every other kind panics.
    if (kind == "bad_alloc") throw std::bad_alloc();
    if (kind == "out_of_range") throw std::out_of_range("probe");
    panic("probe panic");
}

// edit_then_throw(kind): sets an attribute inside the edit step of a new
// tree, then throws; returns (the exception's what(), the error of a later
// read, the error of a later edit).
Result<Ref> edit_then_throw_body(PyObject*, const py::Args& args) {
    std::string kind(TRY(args.str(0)));
    // A fresh tree per call, so no earlier run affects what read and edit report afterwards.
    xml::Xml tree = TRY(xml::Xml::create("<a><b/></a>"));
    std::string caught;
    try {
        // The attribute is set before the throw, so the edit is left half done when the exception
        // passes out through edit and TRY.
        TRY(tree.edit([&](xml::Document& d) -> Result<void> {
            TRY(d.set_attribute(d.root(), "", "x", "1", std::nullopt));
            throw_kind(kind);
        }));
    } catch (const std::exception& fault) {
        caught = fault.what();
    } catch (const error::Panic& fault) {
        caught = fault.message;
    }
    // A read and an empty edit after the throw show whether the tree is still usable. Each message
    // is empty when its call succeeds.
    Result<xml::XmlRead> read = tree.read();
    Result<void> edited = tree.edit([](xml::Document&) -> Result<void> { return {}; });
    Ref read_error = TRY(str(read ? std::string_view() : std::string_view(read.error().message)));
    Ref edit_error =
        TRY(str(edited ? std::string_view() : std::string_view(edited.error().message)));
    return checked(PyTuple_Pack(3, TRY(str(caught)).get(), read_error.get(), edit_error.get()));
}

// reorder_children(xml, order): the document element's children put in the
// order of `order`, a JSON list of positions among its current children (a
// position past the end names the document element itself, never a child);
// returns the serialised tree, or raises the refusal.
Result<Ref> reorder_children_body(PyObject*, const py::Args& args) {
    std::string bytes(TRY(args.str(0)));
    Json order = TRY(json_argument(args, 1));
    xml::Xml tree = TRY(xml::Xml::create(std::move(bytes)));
    TRY(tree.edit([&](xml::Document& d) -> Result<void> {
        std::vector<xml::NodeId> children = d.children(d.root());
        std::vector<xml::NodeId> ids;
        for (const Json& position : order) {
            // A position past the end maps to the document element itself, which is never among
            // its own children, so reorder_children's refusal can be reached. A non-number
            // position throws a JSON exception out of the edit.
            auto at = position.get<size_t>();
            ids.push_back(at < children.size() ? children[at] : d.root());
        }
        return d.reorder_children(d.root(), ids);
    }));
    return str(TRY(tree.to_bytes()));
}

// quote(style, text): `text` quoted for a message the way each user quotes
// it: "xml" (names in XML messages), "typed" (values in typed-setter
// messages), "path" (paths in input/output errors), "diagnostic" (an
// internal fault's text of an Error).
Result<Ref> quote_body(PyObject*, const py::Args& args) {
    // Any style other than the three names falls through to the Error diagnostic.
    std::string_view style = TRY(args.str(0));
    std::string_view text = TRY(args.str(1));
    if (style == "xml") return str(text_util::quoted(text, text_util::QuoteStyle::Printable));
    if (style == "typed") return str(text_util::quoted(text, text_util::QuoteStyle::Debug));
    if (style == "path") return str(text_util::quoted(text, text_util::QuoteStyle::Path));
    return str(Error::invalid(text).diagnostic());
}

// None stands for an absent value, for example an offset out of range.
Result<Ref> size_or_none(std::optional<size_t> value) {
    if (!value) return Ref::none();
    return checked(PyLong_FromSize_t(*value));
}

// text_counts(text): (code points, UTF-16 units, Unicode white space only,
// XML white space only).
Result<Ref> text_counts_body(PyObject*, const py::Args& args) {
    // Code-point and UTF-16 lengths differ for characters outside the Basic Multilingual Plane,
    // which take two UTF-16 units.
    std::string_view text = TRY(args.str(0));
    Ref points = TRY(checked(PyLong_FromSize_t(text_util::code_point_count(text))));
    Ref units = TRY(checked(PyLong_FromSize_t(text_util::utf16_length(text))));
    return checked(PyTuple_Pack(4, points.get(), units.get(),
                                Ref::boolean(text_util::all_space(text)).get(),
                                Ref::boolean(text_util::all_xml_space(text)).get()));
}

// text_case(text): (ascii_lower, ascii_upper, unicode_upper).
Result<Ref> text_case_body(PyObject*, const py::Args& args) {
    // The ASCII conversions leave non-ASCII characters alone; unicode_upper is the full case
    // mapping.
    std::string_view text = TRY(args.str(0));
    Ref lower = TRY(str(text_util::ascii_lower(text)));
    Ref upper = TRY(str(text_util::ascii_upper(text)));
    Ref unicode = TRY(str(text_util::unicode_upper(text)));
    return checked(PyTuple_Pack(3, lower.get(), upper.get(), unicode.get()));
}

Result<Ref> ascii_iequals_body(PyObject*, const py::Args& args) {
    return Ref::boolean(text_util::ascii_iequals(TRY(args.str(0)), TRY(args.str(1))));
}

// text_spaces(text): (trim_space, trim_xml_space, split_space).
Result<Ref> text_spaces_body(PyObject*, const py::Args& args) {
    // Returns both kinds of trimming together with the split, so their treatment of white space
    // can be compared on one text.
    std::string_view text = TRY(args.str(0));
    Ref trimmed = TRY(str(text_util::trim_space(text)));
    Ref xml_trimmed = TRY(str(text_util::trim_xml_space(text)));
    Ref split = TRY(str_list(text_util::split_space(text)));
    return checked(PyTuple_Pack(3, trimmed.get(), xml_trimmed.get(), split.get()));
}

Result<Ref> days_in_month_body(PyObject*, const py::Args& args) {
    int64_t year = TRY(args.i64(0));
    uint64_t month = TRY(args.u64(1));
    // The month is checked before the narrowing cast, so only 1 to 12 reach days_in_month; the
    // year is signed and passed as is.
    if (month < 1 || month > 12) return std::unexpected(Error::invalid("month out of range"));
    return checked(
        PyLong_FromUnsignedLong(text_util::days_in_month(year, static_cast<unsigned>(month))));
}

// byte_offset(text, index) and code_point_offset(text, offset), None when
// out of range.
Result<Ref> byte_offset_body(PyObject*, const py::Args& args) {
    // Returns None when the index lies out of range for the text.
    std::string_view text = TRY(args.str(0));
    return size_or_none(text_util::byte_offset(text, TRY(args.u64(1))));
}

Result<Ref> code_point_offset_body(PyObject*, const py::Args& args) {
    std::string_view text = TRY(args.str(0));
    return size_or_none(text_util::code_point_offset(text, TRY(args.u64(1))));
}

// utf8(data): whether the bytes are well-formed UTF-8, and the code points
// decoded up to the first malformed sequence.
Result<Ref> utf8_body(PyObject*, const py::Args& args) {
    std::string_view data = TRY(args.bytes(0));
    Ref list = TRY(checked(PyList_New(0)));
    for (size_t i = 0; i < data.size();) {
        // Decoding stops at the first sequence decode_at reports with length zero. `valid` is
        // worked out over the whole input on its own. Example: b"a\xffb" gives (False, [0x61]).
        text_util::CodePoint point = text_util::decode_at(data, i);
        if (point.length == 0) break;
        Ref value = TRY(checked(PyLong_FromUnsignedLong(point.value)));
        if (PyList_Append(list.get(), value.get()) < 0) return std::unexpected(py::python_error());
        i += point.length;
    }
    return pair(Ref::boolean(text_util::valid_utf8(data)), std::move(list));
}

// Each docstring opens with the signature, then "--" and a blank line, the form CPython takes as
// __text_signature__ so that inspect shows the arguments.
constexpr py::Function kLexical{"lexical(type, value)\n--\n\n", lexical_body};
constexpr py::Function kBoolean{"boolean(type, value)\n--\n\n", boolean_body};
constexpr py::Function kReadFloat{"read_float(text, single=False)\n--\n\n", read_float_body};
constexpr py::Function kBase64{"base64(text)\n--\n\n", base64_body};
constexpr py::Function kPattern{"pattern(pattern, value)\n--\n\n", pattern_body};
constexpr py::Function kCheckValue{"check_value(type, validators, value, target)\n--\n\n",
                                   check_value_body};
constexpr py::Function kCheckAttr{"check_attr(entry, value, target)\n--\n\n", check_attr_body};
constexpr py::Function kRank{"rank(text)\n--\n\n", rank_body};
constexpr py::Function kCheckTarget{"check_target(text)\n--\n\n", check_target_body};
constexpr py::Function kNamespaceAvailable{"namespace_available(uri, target)\n--\n\n",
                                           namespace_available_body};
constexpr py::Function kMatch{"match(particle, children, start, target, owner, budget)\n--\n\n",
                              match_body};
constexpr py::Function kAnalyzeSchema{"analyze_schema(data, target)\n--\n\n", analyze_schema_body};
constexpr py::Function kBounds{"bounds(particle)\n--\n\n", bounds_body};
constexpr py::Function kSlotTable{"slot_table(particle)\n--\n\n", slot_table_body};
constexpr py::Function kTypeSlots{"type_slots(type_id)\n--\n\n", type_slots_body};
constexpr py::Function kRootType{"root_type(uri, local)\n--\n\n", root_type_body};
constexpr py::Function kSchemaJson{"schema_json(pointer)\n--\n\n", schema_json_body};
constexpr py::Function kCompactIndexCheck{"compact_index_check()\n--\n\n",
                                          compact_index_check_body};
constexpr py::Function kPartCatalogueCheck{"part_catalogue_check()\n--\n\n",
                                           part_catalogue_check_body};
constexpr py::Function kIndexCounts{"index_counts()\n--\n\n", index_counts_body};
constexpr py::Function kXsdSources{"xsd_sources()\n--\n\n", xsd_sources_body};
constexpr py::Function kXsdCompile{"xsd_compile()\n--\n\n", xsd_compile_body};
constexpr py::Function kXsdPair{"xsd_pair(text, count)\n--\n\n", xsd_pair_body};
constexpr py::Function kRevisionMarks{"revision_marks(data, author, date, names)\n--\n\n",
                                      revision_marks_body};
constexpr py::Function kTimestamp{"timestamp(date=None)\n--\n\n", timestamp_body};
constexpr py::Function kQuote{"quote(style, text)\n--\n\n", quote_body};
constexpr py::Function kTextCounts{"text_counts(text)\n--\n\n", text_counts_body};
constexpr py::Function kTextCase{"text_case(text)\n--\n\n", text_case_body};
constexpr py::Function kAsciiIequals{"ascii_iequals(a, b)\n--\n\n", ascii_iequals_body};
constexpr py::Function kTextSpaces{"text_spaces(text)\n--\n\n", text_spaces_body};
constexpr py::Function kDaysInMonth{"days_in_month(year, month)\n--\n\n", days_in_month_body};
constexpr py::Function kByteOffset{"byte_offset(text, index)\n--\n\n", byte_offset_body};
constexpr py::Function kCodePointOffset{"code_point_offset(text, offset)\n--\n\n",
                                        code_point_offset_body};
constexpr py::Function kUtf8{"utf8(data)\n--\n\n", utf8_body};
constexpr py::Function kThrowInEntry{"throw_in_entry(kind)\n--\n\n", throw_in_entry_body};
constexpr py::Function kRaiseWithContext{"raise_with_context(context)\n--\n\n",
                                         raise_with_context_body};
constexpr py::Function kEditThenThrow{"edit_then_throw(kind)\n--\n\n", edit_then_throw_body};
constexpr py::Function kReorderChildren{"reorder_children(xml, order)\n--\n\n",
                                        reorder_children_body};

// The table ends with the all-null sentinel CPython requires; the order of entries does not affect
// lookup by name.
PyMethodDef g_methods[] = {
    py::method<kLexical>(),         py::method<kBoolean>(),
    py::method<kReadFloat>(),       py::method<kBase64>(),
    py::method<kPattern>(),         py::method<kCheckValue>(),
    py::method<kCheckAttr>(),       py::method<kRank>(),
    py::method<kCheckTarget>(),     py::method<kNamespaceAvailable>(),
    py::method<kMatch>(),           py::method<kBounds>(),
    py::method<kSlotTable>(),       py::method<kTypeSlots>(),
    py::method<kRootType>(),        py::method<kIndexCounts>(),
    py::method<kSchemaJson>(),      py::method<kCompactIndexCheck>(),
    py::method<kThrowInEntry>(),    py::method<kEditThenThrow>(),
    py::method<kReorderChildren>(), py::method<kQuote>(),
    py::method<kTextCounts>(),      py::method<kByteOffset>(),
    py::method<kCodePointOffset>(), py::method<kUtf8>(),
    py::method<kTimestamp>(),       py::method<kRevisionMarks>(),
    py::method<kXsdSources>(),      py::method<kXsdPair>(),
    py::method<kAnalyzeSchema>(),   py::method<kTextCase>(),
    py::method<kAsciiIequals>(),    py::method<kTextSpaces>(),
    py::method<kDaysInMonth>(),     py::method<kRaiseWithContext>(),
    py::method<kXsdCompile>(),      py::method<kPartCatalogueCheck>(),
    {nullptr, nullptr, 0, nullptr},
};

// m_size 0 means the module keeps no per-module state; the fields not listed are zero.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_schema_probe", nullptr, 0, g_methods};

}  // namespace

// CPython finds the init function by the module's name, so "_schema_probe" here and in g_module
// must match the built file.
PyMODINIT_FUNC PyInit__schema_probe() { return PyModuleDef_Init(&g_module); }
