// Document settings: the flat value settings of the settings part (children
// of w:settings holding one w:val), read, written, listed and removed by
// name, and the whole settings tree for everything else. Which names are
// flat settings, their value types and valid values all come from the
// schema data.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "package/package.hpp"
#include "xml/xml.hpp"

namespace properties {

// A setting's value as Python sees it: a bool for on/off and boolean
// settings whose stored text is one of their spellings, text otherwise.
struct SettingValue {
    std::optional<bool> flag;  // set: the Bool variant
    std::string text;          // the Text variant

    static SettingValue boolean(bool value) { return {value, {}}; }
    static SettingValue of_text(std::string value) { return {std::nullopt, std::move(value)}; }
};

class Settings {
public:
    explicit Settings(package::Package package) : package_(std::move(package)) {}

    // The settings part's shared tree, created when missing and `create` is
    // set; none otherwise.
    static Result<std::optional<xml::Xml>> xml(const package::Package& package, bool create);

    Result<SettingValue> get(std::string_view name) const;
    Result<void> set(std::string_view name, const SettingValue& value) const;
    Result<std::vector<std::string>> keys() const;
    Result<void> remove(std::string_view name) const;
    Result<xml::Xml> root() const;

private:
    package::Package package_;
};

}  // namespace properties
