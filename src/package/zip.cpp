/*
 * Reads a ZIP archive held in one shared buffer and writes a new non-ZIP64 archive in memory. On
 * the read side, find_end_record locates the end record and Archive::open walks the central
 * directory into entries plus a first-wins name index. All of these are views into the buffer.
 * read_entry then inflates one entry into a bounded buffer and checks its size and CRC. On the
 * write side, add and copy both go through add_local, which emits the local header and data into
 * the output and appends the matching central header to a separate string. finish must come last:
 * it emits that central directory and then the end record. Each thread lazily creates its own
 * libdeflate compressor and decompressor.
 */
#include "package/zip.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <limits>

#include "text_util/calendar.hpp"

namespace package::zip {
namespace {

// Largest count or size that a non-ZIP64 header can hold.
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint16_t kVersionDeflate = 20;  // 2.0: deflate and folders
// Version 1.0, which add uses for stored entries whose names do not end in '/'.
constexpr uint16_t kVersionStored = 10;

// Little-endian, as ZIP headers require: 0x1234 is written as 0x34 then 0x12.
void put16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
// Writes the four bytes lowest first, matching le32.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// libdeflate's (de)compressors are not safe to share between threads; one
// of each per thread, made on first use, is.
struct Codecs {
    libdeflate_decompressor* inflate = nullptr;
    libdeflate_compressor* deflate = nullptr;
    // Runs when the owning thread exits and frees only the codecs that thread created.
    ~Codecs() {
        if (inflate) libdeflate_free_decompressor(inflate);
        if (deflate) libdeflate_free_compressor(deflate);
    }
};
thread_local Codecs t_codecs;

// Allocates on the first call in a thread and reuses the result afterwards. A failed allocation
// leaves the pointer null, so the next call tries again; throwing bad_alloc means callers never
// receive null.
libdeflate_decompressor* inflater() {
    if (!t_codecs.inflate) t_codecs.inflate = libdeflate_alloc_decompressor();
    if (!t_codecs.inflate) throw std::bad_alloc();
    return t_codecs.inflate;
}

constexpr int kDeflateLevel = 6;

// DEFLATE's greatest expansion, output bytes per input byte (rounded up),
// and what the headers of a tiny stream add.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kDeflateBoundSlack = 1024;

// Works the same way as inflater, at compression level kDeflateLevel.
libdeflate_compressor* deflater() {
    if (!t_codecs.deflate) t_codecs.deflate = libdeflate_alloc_compressor(kDeflateLevel);
    if (!t_codecs.deflate) throw std::bad_alloc();
    return t_codecs.deflate;
}

}  // namespace

// A starting value of 0 gives the CRC-32 of the whole buffer in one call.
uint32_t crc32(std::string_view data) {
    return static_cast<uint32_t>(libdeflate_crc32(0, data.data(), data.size()));
}

// Scans backward from the last position where a full 22-byte record fits, over at most kEocdSearch
// positions. `step <= start` stops the scan at the first byte instead of letting the position
// underflow. Example: in a 1,000-byte input whose comment is 10 bytes, a signature at 968 is
// accepted because 1000 - 968 - 22 = 10.
std::optional<EndRecord> find_end_record(std::string_view data) {
    if (data.size() < kEocdSize) return std::nullopt;
    size_t start = data.size() - kEocdSize;
    for (size_t step = 0; step < kEocdSearch && step <= start; ++step) {
        size_t p = start - step;
        const char* r = data.data() + p;
        if (le32(r) != kEocdSignature) continue;
        // The comment length at offset 20 must account for every remaining byte, which rejects
        // signature bytes that merely occur inside the data or the comment.
        if (le16(r + 20) != data.size() - p - kEocdSize) continue;
        EndRecord end;
        end.offset = p;
        end.disk = le16(r + 4);
        end.central_disk = le16(r + 6);
        end.disk_entries = le16(r + 8);
        end.total_entries = le16(r + 10);
        end.central_size = le32(r + 12);
        end.central_offset = le32(r + 16);
        end.comment = data.substr(p + kEocdSize);
        return end;
    }
    return std::nullopt;
}

// The archive keeps the buffer alive, and every Entry name, extra field and comment is a view into
// it. Those views stay valid only while some copy of the buffer pointer exists.
Result<Archive> Archive::open(Buffer buffer) {
    Archive archive;
    archive.buffer_ = std::move(buffer);
    std::string_view data(*archive.buffer_);
    std::optional<EndRecord> end = find_end_record(data);
    if (!end) return std::unexpected(Error::invalid("could not find central directory end"));
    // The sum is taken in 64 bits, so two large 32-bit fields cannot wrap around.
    uint64_t central_end = uint64_t{end->central_offset} + end->central_size;
    if (central_end > end->offset)
        return std::unexpected(Error::invalid("central directory runs past its end record"));
    // Offsets in the headers count from the start of the archive, which may
    // sit after a prefix; the central directory ends right at the end record.
    archive.prefix_ = end->offset - central_end;
    archive.comment_ = end->comment;
    archive.entries_.reserve(end->total_entries);
    uint64_t pos = archive.prefix_ + end->central_offset;
    // total_entries is trusted as a count, but every header is bounds-checked against the end
    // record. A count that is too large therefore fails instead of reading past the central
    // directory.
    for (size_t i = 0; i < end->total_entries; ++i) {
        if (pos + kCentralHeaderSize > end->offset)
            return std::unexpected(Error::invalid("central directory entry out of bounds"));
        const char* h = data.data() + pos;
        if (le32(h) != kCentralSignature)
            return std::unexpected(
                Error::invalid("invalid central directory file header signature"));
        Entry e;
        e.version_made_by = le16(h + 4);
        e.version_needed = le16(h + 6);
        e.flags = le16(h + 8);
        e.method = le16(h + 10);
        e.dos_time = le16(h + 12);
        e.dos_date = le16(h + 14);
        e.crc = le32(h + 16);
        e.compressed_size = le32(h + 20);
        e.uncompressed_size = le32(h + 24);
        uint64_t name_length = le16(h + 28), extra_length = le16(h + 30),
                 comment_length = le16(h + 32);
        e.internal_attributes = le16(h + 36);
        e.external_attributes = le32(h + 38);
        // Only the prefix is added here; whether the local header fits in the buffer is checked
        // later, by data_offset.
        e.local_header_offset = archive.prefix_ + le32(h + 42);
        e.central_header_offset = pos;
        // The end of this entry is computed before any slicing, so the check below keeps the name,
        // extra field and comment inside the central directory.
        uint64_t next = pos + kCentralHeaderSize + name_length + extra_length + comment_length;
        if (next > end->offset)
            return std::unexpected(Error::invalid("central directory entry out of bounds"));
        e.name = data.substr(pos + kCentralHeaderSize, name_length);
        e.extra = data.substr(pos + kCentralHeaderSize + name_length, extra_length);
        e.comment =
            data.substr(pos + kCentralHeaderSize + name_length + extra_length, comment_length);
        // try_emplace keeps the first index for a repeated name. Later duplicates remain in
        // entries_ but cannot be reached through find.
        archive.by_name_.try_emplace(e.name, archive.entries_.size());
        archive.entries_.push_back(e);
        pos = next;
    }
    return archive;
}

std::optional<size_t> Archive::find(std::string_view name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) return std::nullopt;
    return it->second;
}

// The local header carries its own name and extra lengths (offsets 26 and 28), which can differ
// from the central ones, so the data start comes from them. The bound is checked by subtraction,
// which avoids overflow. The returned offset may still lie past the buffer; read_entry checks
// that.
std::optional<uint64_t> Archive::data_offset(const Entry& entry) const {
    const std::string& data = *buffer_;
    if (entry.local_header_offset > data.size() ||
        data.size() - entry.local_header_offset < kLocalHeaderSize)
        return std::nullopt;
    const char* h = data.data() + entry.local_header_offset;
    return entry.local_header_offset + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
}

// The view's length is clamped to the bytes that remain; data_offset must not exceed the buffer
// size, which read_entry ensures first.
std::string_view Archive::raw_data(const Entry& entry, uint64_t data_offset) const {
    return std::string_view(*buffer_).substr(data_offset, entry.compressed_size);
}

// The most output `compressed` bytes can produce: DEFLATE's longest match
// (258 bytes) costs at least two bits, hence about 1,032 to 1, with room for
// the block headers of a short stream; a stored entry produces its own size.
namespace {
// Example: 10 deflated bytes can produce at most 10 * 1032 + 1024 = 11,344 bytes.
uint64_t output_bound(uint16_t method, uint64_t compressed) {
    if (method == kStored) return compressed;
    return compressed * kMaxDeflateRatio + kDeflateBoundSlack;
}
}  // namespace

ReadResult read_entry(const Archive& archive, const Entry& entry) {
    ReadResult result;
    std::optional<uint64_t> offset = archive.data_offset(entry);
    const std::string& bytes = archive.bytes();
    // The offset is compared with the size before the subtraction, so the subtraction cannot wrap.
    if (!offset || *offset > bytes.size() || bytes.size() - *offset < entry.compressed_size) {
        result.fault = ReadFault::Corrupt;
        return result;
    }
    std::string_view raw = archive.raw_data(entry, *offset);
    // One byte beyond the recorded size is enough to tell that an entry
    // holds more than it says. The buffer is bounded by what the compressed
    // bytes can produce, so a header that claims more than the data holds
    // costs nothing, and it is left uninitialised, so its pages are touched
    // only as output arrives.
    uint64_t room =
        std::min<uint64_t>(entry.uncompressed_size + 1, output_bound(entry.method, raw.size()) + 1);
    if (entry.method == kStored) {
        // A stored entry longer than its recorded size is cut at size + 1 and then fails the size
        // check below.
        result.data.assign(raw.substr(0, static_cast<size_t>(room)));
    } else if (entry.method == kDeflated) {
        libdeflate_result r = LIBDEFLATE_SUCCESS;
        // The lambda reports the bytes produced only on success. Any failure leaves the string
        // empty instead of leaving uninitialised bytes in it.
        result.data.resize_and_overwrite(static_cast<size_t>(room), [&](char* out, size_t n) {
            size_t produced = 0;
            r = libdeflate_deflate_decompress(inflater(), raw.data(), raw.size(), out, n,
                                              &produced);
            return r == LIBDEFLATE_SUCCESS ? produced : 0;
        });
        // Insufficient space means the stream wanted more than the room allowed, that is, more
        // than the recorded size. The swap releases the buffer.
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            result.fault = ReadFault::Size;
            std::string().swap(result.data);
            return result;
        }
        if (r != LIBDEFLATE_SUCCESS) {
            result.fault = ReadFault::Corrupt;
            std::string().swap(result.data);
            return result;
        }
    } else {
        result.fault = ReadFault::Unsupported;
        return result;
    }
    // This catches short output from either method, as well as a deflated stream that filled
    // exactly size + 1 bytes.
    if (result.data.size() != entry.uncompressed_size) {
        result.fault = ReadFault::Size;
        return result;
    }
    // The CRC is checked only once the size matches. On a checksum fault the data is still
    // returned alongside it.
    if (crc32(result.data) != entry.crc) result.fault = ReadFault::Checksum;
    return result;
}

// The final return covers values outside the enumerators.
std::string_view describe(ReadFault fault) {
    switch (fault) {
        case ReadFault::None:
            return "no error";
        case ReadFault::Corrupt:
            return "invalid compressed data";
        case ReadFault::Checksum:
            return "invalid checksum";
        case ReadFault::Size:
            return "entry size does not match its header";
        case ReadFault::Unsupported:
            return "unsupported compression method";
    }
    return "unknown error";
}

// Date bits hold the year since 1980 (7 bits), the month (4) and the day (5); time bits hold the
// hour (5), the minute (6) and the seconds in two-second units (5). Example: kDosDate1980 = 0x21
// decodes to 1980, month 1, day 1. The day is checked against days_in_month for that year and
// month.
bool valid_dos_datetime(uint16_t date, uint16_t time) {
    unsigned year = 1980 + (date >> 9), month = (date >> 5) & 0xF, day = date & 0x1F;
    unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, seconds2 = time & 0x1F;
    if (month < 1 || month > 12 || day < 1) return false;
    // Years 1980 to 2107 are all that seven bits can hold.
    return day <= text_util::days_in_month(year, month) && hour <= 23 && minute <= 59 &&
           seconds2 <= 30;
}

// size_ counts every byte, even past the limit, and never decreases. The first emit that takes the
// total past limit_ frees out_, and nothing is appended after that. Example: with a limit of 100,
// emitting 60 and then 50 leaves size_ at 110 and out_ empty.
void Writer::emit(std::string_view bytes) {
    size_ += bytes.size();
    if (size_ <= limit_)
        out_.append(bytes);
    else if (!out_.empty())
        std::string().swap(out_);  // past the limit: stop holding the output
}

// All the checks come before anything is written, so a refused entry leaves the writer unchanged.
// size_ must fit in 32 bits because it becomes this entry's local header offset. At most 65,535
// entries are accepted.
Result<void> Writer::add_local(const Entry& h, std::string_view payload) {
    if (h.name.size() > kMax16) return std::unexpected(Error::invalid("file name too long"));
    if (count_ + 1 > kMax16)
        return std::unexpected(Error::invalid("too many entries for a non-ZIP64 archive"));
    if (size_ > kMax32 || h.compressed_size > kMax32 || h.uncompressed_size > kMax32)
        return std::unexpected(Error::invalid("archive too large for a non-ZIP64 archive"));
    // The offset is the byte count so far, which stays correct even after the writer has stopped
    // storing output.
    uint64_t local_offset = size_;
    std::string header;
    header.reserve(kLocalHeaderSize + h.name.size() + h.extra.size());
    put32(header, kLocalSignature);
    put16(header, h.version_needed);
    put16(header, h.flags);
    put16(header, h.method);
    put16(header, h.dos_time);
    put16(header, h.dos_date);
    put32(header, h.crc);
    put32(header, static_cast<uint32_t>(h.compressed_size));
    put32(header, static_cast<uint32_t>(h.uncompressed_size));
    put16(header, static_cast<uint16_t>(h.name.size()));
    put16(header, static_cast<uint16_t>(h.extra.size()));
    header.append(h.name);
    header.append(h.extra);
    emit(header);
    emit(payload);

    // The central header repeats the local fields and adds the comment, attributes and local
    // offset. It accumulates in central_ whatever the limit, until finish emits it.
    std::string& c = central_;
    put32(c, kCentralSignature);
    put16(c, h.version_made_by);
    put16(c, h.version_needed);
    put16(c, h.flags);
    put16(c, h.method);
    put16(c, h.dos_time);
    put16(c, h.dos_date);
    put32(c, h.crc);
    put32(c, static_cast<uint32_t>(h.compressed_size));
    put32(c, static_cast<uint32_t>(h.uncompressed_size));
    put16(c, static_cast<uint16_t>(h.name.size()));
    put16(c, static_cast<uint16_t>(h.extra.size()));
    put16(c, static_cast<uint16_t>(h.comment.size()));
    put16(c, 0);  // disk number start
    put16(c, h.internal_attributes);
    put32(c, h.external_attributes);
    put32(c, static_cast<uint32_t>(local_offset));
    c.append(h.name);
    c.append(h.extra);
    c.append(h.comment);
    ++count_;
    return {};
}

// Builds the header from the options. Flags, internal attributes, extra field and comment are left
// zero or empty, and the CRC is taken over the uncompressed data. Version made by puts the host in
// the high byte and 2.0 in the low byte: host 3 gives 0x0314.
Result<void> Writer::add(const NewEntry& options, std::string_view data) {
    if (data.size() > kMax32)
        return std::unexpected(Error::invalid("entry too large for a non-ZIP64 archive"));
    Entry h;
    h.name = options.name;
    h.method = options.method;
    bool folder = h.is_folder();
    // Entries that are deflated or named as folders need 2.0; other entries need 1.0.
    h.version_needed = options.method == kDeflated || folder ? kVersionDeflate : kVersionStored;
    h.version_made_by = static_cast<uint16_t>((options.host << 8) | kVersionDeflate);
    h.dos_date = options.dos_date;
    h.dos_time = options.dos_time;
    h.crc = crc32(data);
    h.uncompressed_size = data.size();
    h.external_attributes = options.external_attributes;
    if (options.method == kStored) {
        h.compressed_size = data.size();
        return add_local(h, data);
    }
    if (options.method != kDeflated)
        return std::unexpected(Error::invalid("unsupported compression method"));
    // The bound is about the input's size; the buffer is left uninitialised,
    // so only the compressed bytes written touch its pages.
    std::string compressed;
    size_t n = 0;
    // The buffer is sized by the library's bound for this input length, and both calls use the
    // same per-thread compressor.
    compressed.resize_and_overwrite(
        libdeflate_deflate_compress_bound(deflater(), data.size()), [&](char* out, size_t room) {
            n = libdeflate_deflate_compress(deflater(), data.data(), data.size(), out, room);
            return n;
        });
    // A result of 0 means the output did not fit in the room given.
    if (n == 0) return std::unexpected(Error::invalid("compression failed"));
    h.compressed_size = n;
    return add_local(h, compressed);
}

// h keeps views to the caller's name, extra field and comment. add_local copies them into the
// output, so they only need to stay valid until this returns.
Result<void> Writer::copy(const Entry& entry, std::string_view compressed, uint16_t dos_date,
                          uint16_t dos_time) {
    Entry h = entry;
    // The new local header carries the sizes, so no data descriptor follows.
    h.flags = static_cast<uint16_t>(entry.flags & ~kFlagDataDescriptor);
    h.dos_date = dos_date;
    h.dos_time = dos_time;
    return add_local(h, compressed);
}

// Both limits are checked before anything is emitted. The central directory starts at the current
// size_, which must therefore fit in 32 bits.
Result<void> Writer::finish(std::string_view comment) {
    if (comment.size() > kMax16) return std::unexpected(Error::invalid("archive comment too long"));
    if (size_ > kMax32 || central_.size() > kMax32)
        return std::unexpected(Error::invalid("archive too large for a non-ZIP64 archive"));
    uint64_t central_offset = size_;
    std::string end;
    put32(end, kEocdSignature);
    // Both disk numbers are 0, and the entry counts for this disk and for the whole archive are
    // both count_.
    put16(end, 0);
    put16(end, 0);
    put16(end, static_cast<uint16_t>(count_));
    put16(end, static_cast<uint16_t>(count_));
    put32(end, static_cast<uint32_t>(central_.size()));
    put32(end, static_cast<uint32_t>(central_offset));
    put16(end, static_cast<uint16_t>(comment.size()));
    end.append(comment);
    // The end record is built before central_ is emitted, because emitting advances size_ past the
    // offset recorded in it. central_ is freed once it has been emitted.
    emit(central_);
    std::string().swap(central_);
    emit(end);
    return {};
}

}  // namespace package::zip
