/*
 * Reads the compact schema image embedded in the program. On first use, `load` checks the header
 * and records where each table and the string pool begin. The result is kept in a `Layout` for the
 * life of the process. `Record` reads its words in little-endian order and checks every word
 * index, and every text range in the pool or the embedded JSON, before use. `find` and `position`
 * binary-search tables sorted by their key texts, over a whole table or over a range of its
 * records.
 */
#include "schema/image.hpp"

#include <array>
#include <cstring>
#include <string>

#include "embedded/schema_image.hpp"
#include "embedded/schema_json.hpp"
#include "error.hpp"

namespace schema::image {
namespace {

constexpr uint32_t kMagic = 0x49535651;  // "QVSI"
constexpr uint32_t kFormat = 4;
constexpr uint32_t kNone = 0xFFFFFFFF;
// Words per record of each table, in `Table` order: record i of table t starts 4 * kWidths[t] * i
// bytes after the table's first word.
constexpr std::array<size_t, kTables> kWidths = {4, 4, 17, 6,  6, 6, 2, 5, 3, 4,
                                                 8, 4, 5,  14, 7, 4, 4, 3, 7};
// The header holds magic, format and table count, then a (first word, record count) pair per
// table, then the pool offset, the pool size and the embedded JSON's length: 3 + 38 + 3 = 44
// words.
constexpr size_t kHeaderWords = 3 + 2 * kTables + 3;

uint32_t load_word(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    // The image stores words little-endian, so big-endian hosts swap bytes after the unaligned
    // copy.
    if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
    return value;
}

struct Layout {
    const uint8_t* bytes = nullptr;
    std::array<const uint8_t*, kTables> tables{};
    std::array<size_t, kTables> counts{};
    std::string_view pool;
    std::string_view json;
};

[[noreturn]] void broken(const std::string& what) { panic("compact schema image: " + what); }

// Checks the header once: every table and the pool lie inside the image.
const Layout* load() {
    std::string_view raw = embedded::schema_image();
    const auto* bytes = reinterpret_cast<const uint8_t*>(raw.data());
    size_t words = raw.size() / 4;
    if (words < kHeaderWords) broken("truncated header");
    auto header = [&](size_t i) { return load_word(bytes + 4 * i); };
    if (header(0) != kMagic || header(1) != kFormat || header(2) != kTables)
        broken("unknown format");
    auto layout = std::make_unique<Layout>();
    layout->bytes = bytes;
    for (size_t t = 0; t < kTables; ++t) {
        size_t first = header(3 + 2 * t), records = header(4 + 2 * t);
        // Division keeps the check free of overflow: with 100 words, first = 90 and width 4, at
        // most (100 - 90) / 4 = 2 records fit.
        if (first > words || records > (words - first) / kWidths[t])
            broken("table " + std::to_string(t) + " out of range");
        layout->tables[t] = bytes + 4 * first;
        layout->counts[t] = records;
    }
    size_t pool_at = header(3 + 2 * kTables), pool_size = header(4 + 2 * kTables);
    if (pool_at > raw.size() || pool_size > raw.size() - pool_at) broken("pool out of range");
    layout->pool = raw.substr(pool_at, pool_size);
    layout->json = embedded::schema_json();
    // A length mismatch means the image's JSON offsets would point into different text, so it is
    // refused before any `Record::json` call.
    if (header(5 + 2 * kTables) != layout->json.size())
        broken("built from another schema JSON than the embedded one");
    return layout.release();
}

const Layout& layout() {
    // Kept for the life of the process; a broken image panics on every use.
    static const Layout* value = load();
    return *value;
}

size_t table_index(Table table) { return static_cast<size_t>(table); }

// Three-way comparison of record `r`'s key texts with `key`.
int compare(const Record& r, std::string_view key) { return r.text(0).compare(key); }
// The order here is uri first, then local name; element-keyed tables must be sorted the same way
// for `search` to find anything.
int compare(const Record& r, ElementName key) {
    if (int c = r.text(0).compare(key.uri)) return c;
    return r.text(2).compare(key.local);
}

template <class Key>
std::optional<size_t> search(Table table, size_t begin, size_t size, const Key& key) {
    // Half-open range [low, high); the midpoint is computed as low plus half the gap, so it cannot
    // overflow.
    size_t low = begin, high = begin + size;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int c = compare(record(table, middle), key);
        if (c == 0) return middle;
        if (c < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return std::nullopt;
}

}  // namespace

uint32_t Record::word(size_t i) const {
    if (i >= width_) panic("compact schema image: word past its record");
    return load_word(words_ + 4 * i);
}

std::optional<std::string_view> Record::optional_text(size_t i) const {
    uint32_t offset = word(i), size = word(i + 1);
    // An offset of kNone marks an absent text; its size word is then ignored.
    if (offset == kNone) return std::nullopt;
    std::string_view pool = layout().pool;
    // The text must end inside the pool; a bad offset or size panics instead of reading past it.
    if (offset > pool.size() || size > pool.size() - offset) broken("text out of range");
    return pool.substr(offset, size);
}

std::string_view Record::json(size_t i) const {
    uint32_t offset = word(i), size = word(i + 1);
    std::string_view json = layout().json;
    if (offset > json.size() || size > json.size() - offset) broken("entry out of range");
    return json.substr(offset, size);
}

size_t count(Table table) { return layout().counts[table_index(table)]; }

Record record(Table table, size_t i) {
    size_t t = table_index(table);
    if (i >= layout().counts[t]) panic("compact schema image: record past its table");
    return Record(layout().tables[t] + 4 * kWidths[t] * i, kWidths[t]);
}

std::optional<Record> find(Table table, std::string_view key) {
    return position(table, key).transform([&](size_t i) { return record(table, i); });
}

std::optional<Record> find(Table table, ElementName key) {
    return search(table, 0, count(table), key).transform([&](size_t i) {
        return record(table, i);
    });
}

std::optional<size_t> position(Table table, std::string_view key) {
    return search(table, 0, count(table), key);
}

std::optional<Record> find(Table table, size_t begin, size_t size, ElementName key) {
    // A `begin` and `size` pair read from another record is checked against the table before
    // searching, so a bad range panics instead of reading outside the table.
    if (begin > count(table) || size > count(table) - begin)
        broken("record range out of its table");
    return search(table, begin, size, key).transform([&](size_t i) { return record(table, i); });
}

}  // namespace schema::image
