/*
 * Runs the archive checks over the raw input bytes in two passes. check_structure reads only the
 * end record and walks the central directory by its header lengths, without the reader.
 * check_archive then opens the reader over a shared copy of the input. It checks each entry's
 * flags, attributes, method, headers, name, sizes and byte range, and builds the case-folded
 * part-name index as it goes. Every check returns at its first failure, so the order of the checks
 * decides which error is reported. Folder entries take part in the name-collision check and are
 * dropped from the index only at the end.
 */
#include "package/archive.hpp"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "package/part_name.hpp"
#include "text_util/case.hpp"
#include "text_util/utf8.hpp"

namespace package {
namespace {

using zip::le16;
using zip::le32;

// Input that starts with these four bytes is refused before any ZIP parsing.
constexpr unsigned char kCompoundSignature[] = {0xD0, 0xCF, 0x11, 0xE0};
constexpr uint32_t kUnixLinkBits = 0xA000;
// A ZIP64 end-of-central-directory locator is 20 bytes long and sits directly before the end
// record, so its signature is looked for at end->offset - 20.
constexpr size_t kZip64LocatorDistance = 20;

Result<void> fail(const char* message) { return std::unexpected(Error::invalid(message)); }

// Steps on the raw structure, before the reader builds anything.
Result<zip::EndRecord> check_structure(std::string_view data) {
    if (data.size() > kMaxInput)
        return std::unexpected(Error::invalid("Archive exceeds the 512 MiB limit"));
    if (data.size() >= 4 && std::memcmp(data.data(), kCompoundSignature, 4) == 0)
        return std::unexpected(
            Error::invalid("Encrypted/compound Office packages are unsupported"));
    std::optional<zip::EndRecord> end = zip::find_end_record(data);
    if (!end)
        return std::unexpected(
            Error::invalid("Missing or malformed ZIP end-of-central-directory record"));
    // All-ones counts or offsets in the end record mark ZIP64 fields, and any of them, like a
    // locator signature, rejects the archive. The offset >= 20 test keeps the locator read inside
    // the buffer.
    if ((end->offset >= kZip64LocatorDistance &&
         le32(data.data() + end->offset - kZip64LocatorDistance) == zip::kZip64LocatorSignature) ||
        end->total_entries == 0xFFFF || end->central_size == 0xFFFFFFFF ||
        end->central_offset == 0xFFFFFFFF)
        return std::unexpected(Error::invalid("ZIP64 archives are unsupported"));
    if (end->disk != 0 || end->central_disk != 0 || end->disk_entries != end->total_entries)
        return std::unexpected(Error::invalid("Multidisk ZIP archives are unsupported"));
    if (end->total_entries > kMaxEntries)
        return std::unexpected(Error::invalid("Archive exceeds the 10,000 entry limit"));
    // The central directory must end exactly where the end record starts; the sum is widened to 64
    // bits so it cannot wrap.
    if (uint64_t{end->central_offset} + end->central_size != end->offset)
        return std::unexpected(Error::invalid("Invalid ZIP central-directory bounds"));
    uint64_t pos = end->central_offset;
    for (size_t i = 0; i < end->total_entries; ++i) {
        if (pos + zip::kCentralHeaderSize > data.size())
            return std::unexpected(Error::invalid("Truncated ZIP central directory"));
        const char* h = data.data() + pos;
        if (le32(h) != zip::kCentralSignature)
            return std::unexpected(Error::invalid("Invalid ZIP central-directory entry count"));
        // Each central header is followed by its name, extra field and comment, whose lengths sit
        // at offsets 28, 30 and 32.
        pos += zip::kCentralHeaderSize + uint64_t{le16(h + 28)} + le16(h + 30) + le16(h + 32);
        if (pos > end->offset)
            return std::unexpected(
                Error::invalid("ZIP central-directory entry exceeds its bounds"));
    }
    // A declared count that stops short, for example 2 entries declared but 3 present, leaves pos
    // below end->offset.
    if (pos != end->offset)
        return std::unexpected(
            Error::invalid("ZIP central-directory count does not cover every entry"));
    return *end;
}

// The local header must repeat the central header's flags, method and name.
bool local_header_agrees(std::string_view data, const zip::Entry& entry) {
    const char* local = data.data() + entry.local_header_offset;
    const char* central = data.data() + entry.central_header_offset;
    if (le32(local) != zip::kLocalSignature) return false;
    // Compares the local header's flags and method (offsets 6 to 9) with the central header's
    // (offsets 8 to 11).
    if (std::memcmp(local + 6, central + 8, 4) != 0) return false;
    uint64_t name_length = le16(local + 26);
    // The name is compared only after its full length is known to lie inside the input; the fixed
    // headers themselves are bounds-checked by the caller first.
    if (entry.local_header_offset + zip::kLocalHeaderSize + name_length > data.size()) return false;
    if (name_length != entry.name.size()) return false;
    return std::memcmp(local + zip::kLocalHeaderSize, entry.name.data(), name_length) == 0;
}

}  // namespace

std::string entry_part_name(std::string_view raw_name) {
    std::string name = "/";
    // For example, "word/document.xml" gives "/word/document.xml" and the folder "word/" gives
    // "/word".
    name.append(raw_name.ends_with('/') ? raw_name.substr(0, raw_name.size() - 1) : raw_name);
    return name;
}

Result<CheckedArchive> check_archive(std::string_view input) {
    zip::EndRecord end = TRY(check_structure(input));
    auto buffer = std::make_shared<const std::string>(input);
    zip::Archive opened = TRY(zip::Archive::open(std::move(buffer)).context(kZipContext));
    CheckedArchive checked{std::move(opened), {}};
    const zip::Archive& archive = checked.archive;
    // The reader's count of distinct names falls below the declared entry count when two entries
    // share a name.
    if (archive.unique_names() != end.total_entries)
        return std::unexpected(Error::invalid("Duplicate ZIP entry names are forbidden"));
    if (archive.prefix() != 0)
        return std::unexpected(
            Error::invalid("Prefixed/self-extracting ZIP archives are unsupported"));

    std::string_view data = archive.bytes();
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    ranges.reserve(archive.entries().size());
    std::vector<std::string> folders;
    uint64_t total = 0;
    for (const zip::Entry& entry : archive.entries()) {
        std::optional<uint64_t> data_offset = archive.data_offset(entry);
        if (entry.flags & zip::kFlagEncrypted) TRY(fail("Encrypted ZIP entries are unsupported"));
        if (entry.host() != zip::kHostDos &&
            ((entry.external_attributes >> 16) & kUnixLinkBits) == kUnixLinkBits)
            TRY(fail("Symlink ZIP entries are forbidden"));
        if (entry.method != zip::kStored && entry.method != zip::kDeflated)
            TRY(fail("Only Stored and Deflated ZIP entries are supported"));
        // These two bounds checks must come before local_header_agrees, which reads both fixed
        // headers without checking them.
        if (entry.local_header_offset + zip::kLocalHeaderSize > data.size())
            TRY(fail("Truncated ZIP local header"));
        if (entry.central_header_offset + zip::kCentralHeaderSize > data.size())
            TRY(fail("Truncated ZIP central header"));
        if (!local_header_agrees(data, entry))
            TRY(
                fail("ZIP local-header name, flags or compression method disagrees with the "
                     "central directory"));
        if (!text_util::valid_utf8(entry.name))
            TRY(fail("Non-UTF-8 ZIP entry names are unsupported"));
        std::string name = entry_part_name(entry.name);
        TRY(part_uri(name));
        std::string key = text_util::ascii_lower(name);
        // Keys are ASCII-lower-cased, so "/Word/A.xml" and "/word/a.xml" collide, and a folder
        // "word/" and a part "word" both map to "/word" and collide too.
        auto [slot, fresh] = checked.names.try_emplace(key, name);
        if (!fresh) TRY(fail("Duplicate/equivalent OPC part names are forbidden"));
        if (entry.is_folder()) folders.push_back(std::move(key));
        if (entry.uncompressed_size > kMaxEntrySize)
            TRY(fail("ZIP entry exceeds the 256 MiB uncompressed limit"));
        // total is the running uncompressed sum of every entry so far; the builtin reports
        // wrap-around before the 1 GiB comparison is made.
        if (__builtin_add_overflow(total, entry.uncompressed_size, &total))
            TRY(fail("ZIP size overflow"));
        if (total > kMaxTotalSize) TRY(fail("Archive exceeds the 1 GiB uncompressed limit"));
        if (!data_offset) TRY(fail("Missing ZIP payload offset"));
        const uint64_t data_start = data_offset.value_or(0);
        uint64_t data_end;
        if (__builtin_add_overflow(data_start, entry.compressed_size, &data_end))
            TRY(fail("ZIP offset overflow"));
        // An entry's payload must start after its local header and end before the central
        // directory begins.
        if (data_end > end.central_offset || entry.local_header_offset >= data_start)
            TRY(fail("Invalid ZIP entry bounds"));
        ranges.emplace_back(entry.local_header_offset, data_end);
    }
    // Once sorted by start, two ranges overlap exactly when a start precedes the previous end:
    // [30,100) followed by [90,150) fails because 90 < 100.
    std::sort(ranges.begin(), ranges.end());
    for (size_t i = 1; i < ranges.size(); ++i)
        if (ranges[i].first < ranges[i - 1].second)
            TRY(fail("Overlapping ZIP entries are forbidden"));
    // Folders stay in names during the loop so that they collide with parts; only now are they
    // removed, leaving only parts in the index.
    for (const std::string& key : folders) checked.names.erase(key);
    return checked;
}

}  // namespace package
