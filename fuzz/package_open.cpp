// Archive bytes: open; on success list and read every part, load every part
// that parses as XML, write the package back, and, unless it is signed, make
// one edit through the edit step of the main part and write it again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/package.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto package = package::Package::from_bytes(input);
    if (!package) return 0;
    bool is_signed = false;
    {
        auto state = package->lock();
        if (!state) __builtin_trap();
        is_signed = (*state)->is_signed;
        for (const std::string& name : (*state)->part_names()) {
            (void)(*state)->data(name);
            (void)(*state)->load_xml(name);  // refuses metadata and non-XML parts
        }
    }
    (void)package->to_bytes();
    if (is_signed) return 0;
    auto main = package->main_part();
    if (!main) __builtin_trap();
    auto handle = package->xml(*main);
    if (!handle) return 0;
    auto edited = handle->edit([](xml::Document& d) -> Result<void> {
        return d.set_attribute(d.root(), "", "fuzz", "1", std::nullopt);
    });
    if (!edited) return 0;
    (void)package->to_bytes();
    return 0;
}
