// What both package targets do with an archive: open; on success list and
// read every part, load every part that parses as XML, write the package
// back; unless it is signed, set an attribute on the main part's root
// through the edit step, write again, and check that the result opens with
// the same parts, each holding the same bytes as before but the edited one,
// which holds its new serialisation.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "package/package.hpp"

namespace fuzz {

inline void exercise_package(std::string_view input) {
    auto package = package::Package::from_bytes(input);
    if (!package) return;
    bool is_signed = false;
    std::map<std::string, std::string> before;
    {
        auto state = package->lock();
        if (!state) __builtin_trap();
        is_signed = (*state)->is_signed();
        for (const std::string& name : (*state)->part_names()) {
            if (auto bytes = (*state)->data(name)) before.emplace(name, std::move(*bytes));
            (void)(*state)->load_xml(name);  // refuses metadata and non-XML parts
        }
    }
    (void)package->to_bytes();
    if (is_signed) return;
    auto main = package->main_part();
    if (!main) __builtin_trap();
    auto handle = package->xml(*main);
    if (!handle) return;
    auto edited = handle->edit([](xml::Document& d) -> Result<void> {
        return d.set_attribute(d.root(), "", "fuzz", "1", std::nullopt);
    });
    if (!edited) return;
    auto expected = handle->to_bytes();
    if (!expected) __builtin_trap();
    auto output = package->to_bytes();
    if (!output) return;
    // A package that opened and was edited writes an archive that opens.
    auto reopened = package::Package::from_bytes(**output);
    if (!reopened) __builtin_trap();
    auto state = reopened->lock();
    if (!state) __builtin_trap();
    if ((*state)->part_names().size() != before.size()) __builtin_trap();
    before[*main] = std::move(*expected);
    for (const auto& [name, old] : before) {
        auto bytes = (*state)->data(name);
        if (!bytes || *bytes != old) __builtin_trap();
    }
}

}  // namespace fuzz
