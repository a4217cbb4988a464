// The ZIP container under the package: a reader that indexes an archive held
// in one shared immutable buffer and inflates single entries on demand, and a
// writer that builds a new archive in memory, copying unchanged entries with
// their compressed bytes. Raw DEFLATE and CRC-32 come from libdeflate; every
// buffer is in memory, so whole-buffer calls suffice. No ZIP64, no
// encryption, no multi-disk archives: the archive checks (archive.hpp) refuse those before
// this reader is asked anything.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

namespace package::zip {

using Buffer = std::shared_ptr<const std::string>;

inline constexpr uint32_t kEocdSignature = 0x06054b50;
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr uint32_t kCentralSignature = 0x02014b50;
inline constexpr uint32_t kLocalSignature = 0x04034b50;
inline constexpr size_t kEocdSize = 22;
inline constexpr size_t kCentralHeaderSize = 46;
inline constexpr size_t kLocalHeaderSize = 30;
// How far back from the end the end record is searched for (its comment is
// at most 65,535 bytes long).
inline constexpr size_t kEocdSearch = 65536;

inline constexpr uint16_t kStored = 0;
inline constexpr uint16_t kDeflated = 8;
inline constexpr uint8_t kHostDos = 0;
inline constexpr uint8_t kHostUnix = 3;
inline constexpr uint16_t kFlagEncrypted = 0x0001;
inline constexpr uint16_t kFlagDataDescriptor = 0x0008;

// Little-endian field reads; the caller has checked the bounds.
inline uint16_t le16(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
inline uint32_t le32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<uint32_t>(u[0]) | (static_cast<uint32_t>(u[1]) << 8) |
           (static_cast<uint32_t>(u[2]) << 16) | (static_cast<uint32_t>(u[3]) << 24);
}

uint32_t crc32(std::string_view data);

// The fields of the end-of-central-directory record.
struct EndRecord {
    size_t offset = 0;  // of the record itself
    uint16_t disk = 0;
    uint16_t central_disk = 0;
    uint16_t disk_entries = 0;
    uint16_t total_entries = 0;
    uint32_t central_size = 0;
    uint32_t central_offset = 0;
    std::string_view comment;
};

// Finds the end record nearest the end of `data` whose comment ends exactly
// at the end of the input; none when there is no such record.
std::optional<EndRecord> find_end_record(std::string_view data);

// One entry as the central directory records it.
struct Entry {
    std::string_view name;  // raw bytes, as stored
    uint16_t version_made_by = 0;
    uint16_t version_needed = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t dos_time = 0;
    uint16_t dos_date = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint16_t internal_attributes = 0;
    uint32_t external_attributes = 0;
    uint64_t local_header_offset = 0;
    uint64_t central_header_offset = 0;
    std::string_view extra;    // central extra field
    std::string_view comment;  // entry comment

    uint8_t host() const { return static_cast<uint8_t>(version_made_by >> 8); }
    bool is_folder() const { return !name.empty() && name.back() == '/'; }
};

// The index of one archive over a shared buffer. Entries are kept in
// central-directory order; the name index keeps the first entry of each raw
// name, so repeated names make it smaller than the entry list.
class Archive {
public:
    static Result<Archive> open(Buffer buffer);

    const std::string& bytes() const { return *buffer_; }
    const Buffer& buffer() const { return buffer_; }
    const std::vector<Entry>& entries() const { return entries_; }
    size_t unique_names() const { return by_name_.size(); }
    std::optional<size_t> find(std::string_view name) const;
    std::string_view comment() const { return comment_; }
    // Where the archive starts inside the buffer (bytes before it form a
    // prefix, as in a self-extracting file).
    uint64_t prefix() const { return prefix_; }

    // Where an entry's data begins, read from its local header; none when
    // the local header does not fit in the buffer.
    std::optional<uint64_t> data_offset(const Entry& entry) const;
    // The entry's compressed bytes; the caller checked the bounds at opening.
    std::string_view raw_data(const Entry& entry, uint64_t data_offset) const;

private:
    Buffer buffer_;
    std::vector<Entry> entries_;
    std::map<std::string_view, size_t> by_name_;
    std::string_view comment_;
    uint64_t prefix_ = 0;
};

// Why reading an entry failed: the archive facility's own error (bad
// stream, checksum) or a size other than the recorded one.
enum class ReadFault { None, Corrupt, Checksum, Size, Unsupported };

struct ReadResult {
    ReadFault fault = ReadFault::None;
    std::string data;
};

// Decompresses one entry into a buffer of its recorded size plus one byte,
// so an entry that inflates beyond its recorded size is caught without
// growing anything, then verifies the CRC-32.
ReadResult read_entry(const Archive& archive, const Entry& entry);
// The facility's description of a read fault.
std::string_view describe(ReadFault fault);

// DOS date and time as stored in ZIP headers.
bool valid_dos_datetime(uint16_t date, uint16_t time);
inline constexpr uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
inline constexpr uint16_t kDosTimeMidnight = 0;

// Options of a new or rewritten entry.
struct NewEntry {
    std::string name;
    uint16_t method = kDeflated;
    uint16_t dos_date = kDosDate1980;
    uint16_t dos_time = kDosTimeMidnight;
    uint8_t host = kHostUnix;
    uint32_t external_attributes = 0100644u << 16;
};

// Builds an archive in memory. Once the output passes `limit` bytes the
// writer stops storing and only counts, so a caller can go on verifying its
// inputs in their order and report the size at the end without holding an
// oversized buffer.
class Writer {
public:
    explicit Writer(uint64_t limit) : limit_(limit) {}

    // Compresses (or stores) `data` as a new entry.
    Result<void> add(const NewEntry& options, std::string_view data);
    // Copies an entry of another archive with its compressed bytes, CRC,
    // sizes, method, time, attributes, extra field and comment.
    Result<void> copy(const Entry& entry, std::string_view compressed, uint16_t dos_date,
                      uint16_t dos_time);
    // Writes the central directory and end record with `comment`.
    Result<void> finish(std::string_view comment);

    // Room for an archive of about `bytes`, taken before writing so that
    // the output is not copied as it grows.
    void reserve(uint64_t bytes) { out_.reserve(static_cast<size_t>(std::min(bytes, limit_))); }

    uint64_t size() const { return size_; }
    bool over_limit() const { return size_ > limit_; }
    // The archive; only complete when !over_limit().
    std::string take() { return std::move(out_); }

private:
    void emit(std::string_view bytes);
    Result<void> add_local(const Entry& header, std::string_view payload);

    uint64_t limit_;
    uint64_t size_ = 0;
    std::string out_;
    std::string central_;
    uint64_t count_ = 0;
};

}  // namespace package::zip
