// Part names and contents, zipped here into a well-formed stored archive so
// that mutations reach the metadata, relationship and part checks instead of
// dying on a checksum. The input is NUL-separated fields: name, content,
// name, content, ... (a trailing name without content gets an empty part).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "package/zip.hpp"
#include "package_exercise.hpp"

namespace {

// More entries than this add nothing but time.
constexpr size_t kMaxEntries = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    package::zip::Writer writer(size_t{1} << 20);
    for (size_t entries = 0; !input.empty() && entries < kMaxEntries; ++entries) {
        size_t cut = input.find('\0');
        std::string_view name = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        cut = input.find('\0');
        std::string_view content = input.substr(0, cut);
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
        package::zip::NewEntry entry;
        entry.name = std::string(name);
        entry.method = package::zip::kStored;
        if (!writer.add(entry, content)) return 0;
    }
    if (!writer.finish("")) return 0;
    std::string archive = writer.take();
    fuzz::exercise_package(archive);
    return 0;
}
