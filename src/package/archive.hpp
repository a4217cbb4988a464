// The archive checks run on untrusted bytes before anything is decompressed:
// size, container kind, end record, central directory, and every entry's
// headers, name, sizes and byte range, in a fixed order whose first failure
// is the error. What passes is the reader's index over one shared copy of the
// input and the index of part names. The metadata checks that follow need
// XML and live in metadata.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "error.hpp"
#include "package/zip.hpp"

namespace package {

inline constexpr uint64_t kMaxInput = 536870912;  // 512 MiB
inline constexpr uint64_t kMaxEntries = 10000;
inline constexpr uint64_t kMaxEntrySize = 268435456;   // 256 MiB uncompressed
inline constexpr uint64_t kMaxTotalSize = 1073741824;  // 1 GiB uncompressed

struct CheckedArchive {
    zip::Archive archive;
    // Lower-cased part name -> part name as stored, folder entries excluded.
    std::map<std::string, std::string> names;
};

Result<CheckedArchive> check_archive(std::string_view input);

// The part name of an archive entry: "/" and the raw name without one
// trailing "/".
std::string entry_part_name(std::string_view raw_name);

}  // namespace package
