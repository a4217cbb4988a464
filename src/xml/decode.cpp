// Encoding detection, strict decoding and the character check. UTF-8 input
// is validated in place and copied once; UTF-16 input is transcoded. Both
// paths find malformed input before illegal characters, because a decoding
// failure anywhere outranks an illegal character anywhere.
#include "xml/decode.hpp"

#include <cstring>

#include "text_util/utf8.hpp"
#include "xml/pages.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml {
namespace {

constexpr std::string_view kInputLimitMessage = "XML exceeds the 32 MiB input limit";
constexpr std::string_view kTextLimitMessage = "XML exceeds the 32 MiB limit";
constexpr std::string_view kIllegalMessage = "Illegal XML character";
constexpr std::string_view kCutMessage = "stream did not contain valid UTF-8";

enum class Scan { Ok, Illegal, Malformed };

// An ASCII byte that XML does not allow (C0 controls other than TAB, LF, CR).
constexpr bool illegal_ascii(unsigned char c) {
    return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// Counts one byte of markup_counts; `before` is the byte before it.
inline void count_byte(MarkupCounts& counts, unsigned char before, unsigned char c) {
    counts.opens += c == '<';
    counts.equals += c == '=';
    counts.closes += before == '<' && c == '/';
    counts.adjacent += before == '>' && c == '<';
}

#if defined(__SSE2__)
// markup_counts over 16-byte blocks: a byte counter per lane, added up
// before it can wrap.
class BlockCounts {
public:
    void add(__m128i here, __m128i before) {
        const __m128i open = _mm_cmpeq_epi8(here, _mm_set1_epi8('<'));
        // A true lane of a compare is all ones: subtracting counts it.
        opens_ = _mm_sub_epi8(opens_, open);
        equals_ = _mm_sub_epi8(equals_, _mm_cmpeq_epi8(here, _mm_set1_epi8('=')));
        closes_ = _mm_sub_epi8(closes_, _mm_and_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('<')),
                                                      _mm_cmpeq_epi8(here, _mm_set1_epi8('/'))));
        adjacent_ = _mm_sub_epi8(adjacent_,
                                 _mm_and_si128(_mm_cmpeq_epi8(before, _mm_set1_epi8('>')), open));
        if (++blocks_ == kDrainEvery) drain();
    }
    void drain() {
        total_.opens += sum(opens_);
        total_.closes += sum(closes_);
        total_.adjacent += sum(adjacent_);
        total_.equals += sum(equals_);
        opens_ = closes_ = adjacent_ = equals_ = _mm_setzero_si128();
        blocks_ = 0;
    }
    MarkupCounts& total() { return total_; }

private:
    static constexpr unsigned kDrainEvery = 255;  // a lane counts at most this many hits
    static size_t sum(__m128i lanes) {
        __m128i halves = _mm_sad_epu8(lanes, _mm_setzero_si128());
        return static_cast<size_t>(_mm_cvtsi128_si32(halves)) +
               static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    }
    __m128i opens_ = _mm_setzero_si128(), closes_ = _mm_setzero_si128();
    __m128i adjacent_ = _mm_setzero_si128(), equals_ = _mm_setzero_si128();
    unsigned blocks_ = 0;
    MarkupCounts total_;
};
#endif

// Checks the character at `p` (before `end`): its length, 0 when malformed;
// marks `illegal` for a well-formed character XML does not allow.
inline size_t check_char(const unsigned char* p, const unsigned char* end, bool& illegal) {
    unsigned char c = *p;
    if (c < 0x80) {
        illegal |= illegal_ascii(c);
        return 1;
    }
    // Two-byte sequences (Latin, Greek, Cyrillic, Hebrew, Arabic text) need
    // no call: a lead byte of C2 to DF and one continuation byte is always a
    // legal character.
    if (c >= 0xC2 && c <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) return 2;
    text_util::CodePoint point = text_util::decode_at(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0);
    illegal |= point.value == 0xFFFE || point.value == 0xFFFF;
    return point.length;
}

// Strict UTF-8 (no overlong forms, surrogates or values above U+10FFFF) and
// XML's Char production, in one pass. Stops at the first malformed sequence;
// an illegal but well-formed character only marks the result. With kCopy the
// bytes are copied to `out` (room for all of them) and with kCount their
// markup_counts are stored in `counts`, in the same pass: both go sixteen
// bytes at a time whatever the bytes, while the check passes sixteen
// printable ASCII bytes at once and looks at other blocks character by
// character (a character may end in the next block).
template <bool kCopy, bool kCount>
Scan scan_utf8(const unsigned char* p, const unsigned char* end, char* out, MarkupCounts* counts) {
    const unsigned char* const start = p;
    const unsigned char* checked = p;  // the check has passed every byte before this
    bool illegal = false;
    unsigned char before = 0;  // the byte before p, as markup_counts sees it
    MarkupCounts tail;
#if defined(__SSE2__)
    BlockCounts blocks;
    for (; end - p >= 16; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if constexpr (kCopy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (p - start)), v);
        if constexpr (kCount)
            blocks.add(v, _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(before)));
        before = p[15];
        if (checked <= p) {
            // A signed compare flags both controls and every byte of a
            // multi-byte sequence.
            int mask = _mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
            if (mask == 0) {
                checked = p + 16;
                continue;
            }
            checked = p + __builtin_ctz(static_cast<unsigned>(mask));
        }
        while (checked < p + 16) {
            size_t length = check_char(checked, end, illegal);
            if (length == 0) return Scan::Malformed;
            checked += length;
        }
    }
    if constexpr (kCount) {
        blocks.drain();
        tail = blocks.total();
    }
#endif
    if constexpr (kCopy) std::memcpy(out + (p - start), p, static_cast<size_t>(end - p));
    if constexpr (kCount) {
        for (const unsigned char* q = p; q < end; ++q) {
            count_byte(tail, before, *q);
            before = *q;
        }
        *counts = tail;
    }
    while (checked < end) {
        size_t length = check_char(checked, end, illegal);
        if (length == 0) return Scan::Malformed;
        checked += length;
    }
    return illegal ? Scan::Illegal : Scan::Ok;
}

Error cannot_decode(std::string_view encoding) {
    return Error::invalid("cannot decode input using " + std::string(encoding));
}

// UTF-16 to UTF-8, stopping once kDecodeStop bytes of output exist. A stop
// that falls inside a character leaves invalid UTF-8, which is refused as
// such; a stop between characters leaves an oversized text for the length
// check.
Result<void> transcode_utf16(const unsigned char* p, size_t n, bool big, std::string_view encoding,
                             std::string& out, bool& illegal) {
    // Three output bytes per input unit bound every character (a surrogate
    // pair is two units for four bytes), so only the stop can cut the buffer.
    out.resize(std::min(n / 2 * 3, kDecodeStop));
    char* o = out.data();
    char* const stop = out.data() + out.size();
    auto unit = [big](const unsigned char* q) -> uint32_t {
        return big ? (uint32_t{q[0]} << 8 | q[1]) : (uint32_t{q[1]} << 8 | q[0]);
    };
    size_t i = 0;
    while (i < n) {
        if (o >= stop) break;
        if (n - i < 2) return std::unexpected(cannot_decode(encoding));
        uint32_t cp = unit(p + i);
        i += 2;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (n - i < 2) return std::unexpected(cannot_decode(encoding));
            uint32_t low = unit(p + i);
            if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(cannot_decode(encoding));
            i += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return std::unexpected(cannot_decode(encoding));
        }
        size_t len = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (static_cast<size_t>(stop - o) < len)
            return std::unexpected(Error::invalid(kCutMessage));
        if (cp < 0x80) illegal |= illegal_ascii(static_cast<unsigned char>(cp));
        if (cp >= 0xFFFE && cp < 0x10000) illegal = true;
        o += text_util::encode(cp, o);
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return {};
}

}  // namespace

MarkupCounts markup_counts(std::string_view text) {
    MarkupCounts counts;
    unsigned char before = 0;
    size_t i = 0;
#if defined(__SSE2__)
    BlockCounts blocks;
    for (; i + 16 <= text.size(); i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        blocks.add(v, _mm_or_si128(_mm_slli_si128(v, 1), _mm_cvtsi32_si128(before)));
        before = static_cast<unsigned char>(text[i + 15]);
    }
    blocks.drain();
    counts = blocks.total();
#endif
    for (; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        count_byte(counts, before, c);
        before = c;
    }
    return counts;
}

Result<void> check_text(std::string_view text) {
    if (text.size() > kMaxInputBytes) return std::unexpected(Error::invalid(kTextLimitMessage));
    auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (scan_utf8<false, false>(p, p + text.size(), nullptr, nullptr) != Scan::Ok)
        return std::unexpected(Error::invalid(kIllegalMessage));
    return {};
}

Result<Decoded> decode(std::string_view bytes, bool copy) {
    if (bytes.size() > kMaxInputBytes) return std::unexpected(Error::invalid(kInputLimitMessage));
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    std::string_view encoding = kUtf8;
    size_t skip = 0;
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        encoding = kUtf16Be, skip = 2;
    } else if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        encoding = kUtf16Le, skip = 2;
    } else if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
        skip = 3;
    } else if (n >= 4 && b[0] == 0x00 && b[1] == 0x3C && b[2] == 0x00 && b[3] == 0x3F) {
        encoding = kUtf16Be;
    } else if (n >= 4 && b[0] == 0x3C && b[1] == 0x00 && b[2] == 0x3F && b[3] == 0x00) {
        encoding = kUtf16Le;
    }

    Decoded result;
    result.encoding = encoding;
    bool illegal = false;
    if (encoding == kUtf8) {
        // At most 32 MiB of input, so the output never reaches the stop.
        MarkupCounts counts;
        if (!copy && skip == 0) {
            Scan scan = scan_utf8<false, true>(b, b + n, nullptr, &counts);
            if (scan == Scan::Malformed) return std::unexpected(cannot_decode(encoding));
            if (scan == Scan::Illegal) return std::unexpected(Error::invalid(kIllegalMessage));
            result.in_place = true;
            result.counts = counts;
            return result;
        }
        // Checked, counted and copied in one pass.
        result.text.reserve(n - skip);
        prefer_huge_pages(result.text.data(), result.text.capacity());
        Scan scan = Scan::Ok;
        result.text.resize_and_overwrite(n - skip, [&](char* out, size_t size) {
            scan = scan_utf8<true, true>(b + skip, b + n, out, &counts);
            return scan == Scan::Malformed ? 0 : size;
        });
        if (scan == Scan::Malformed) return std::unexpected(cannot_decode(encoding));
        illegal = scan == Scan::Illegal;
        result.counts = counts;
    } else {
        TRY(transcode_utf16(b + skip, n - skip, encoding == kUtf16Be, encoding, result.text,
                            illegal));
    }
    if (result.text.size() > kMaxInputBytes)
        return std::unexpected(Error::invalid(kTextLimitMessage));
    if (illegal) return std::unexpected(Error::invalid(kIllegalMessage));
    return result;
}

}  // namespace xml
