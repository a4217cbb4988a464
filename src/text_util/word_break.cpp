#include "text_util/word_break.hpp"

#include "text_util/utf8.hpp"

namespace text_util {

namespace word_break_data {
extern const uint16_t kIndex[4352];
extern const uint8_t kBlocks[];
}  // namespace word_break_data

namespace {

constexpr uint8_t kPictographic = 0x80;

uint8_t entry(char32_t c) {
    if (c > 0x10FFFF) return 0;
    return word_break_data::kBlocks[size_t{word_break_data::kIndex[c >> 8]} * 256 + (c & 0xFF)];
}

using W = WordBreak;

bool ignorable(W w) { return w == W::Extend || w == W::Format || w == W::ZWJ; }
bool newline(W w) { return w == W::Newline || w == W::CR || w == W::LF; }
bool ahletter(W w) { return w == W::ALetter || w == W::HebrewLetter; }
bool midnumletq(W w) { return w == W::MidNumLet || w == W::SingleQuote; }

struct Point {
    W value;
    bool pictographic;
    size_t offset;          // bytes
    uint32_t regional = 0;  // regional indicators in the run ending here
};

// The rules work on the text with Extend, Format and ZWJ attached to the
// character before them (unless that is a line break or the start): these
// walk over the attached ones.
class Sequence {
public:
    explicit Sequence(const std::vector<Point>& points) : points_(points) {}

    // The character that code point `i` is attached to (itself when it is
    // not attached), or -1.
    long owner(long i) const {
        while (i > 0 && ignorable(points_[size_t(i)].value) &&
               !newline(points_[size_t(i) - 1].value))
            --i;
        return i;
    }
    // The character before the one that `i` belongs to, or -1.
    long before(long i) const { return i <= 0 ? -1 : owner(owner(i) - 1); }
    // The first character after position `i` that is not attached, or size.
    size_t after(size_t i) const {
        size_t j = i + 1;
        while (j < points_.size() && ignorable(points_[j].value)) ++j;
        return j;
    }
    W at(long i) const { return i < 0 ? W::Other : points_[size_t(i)].value; }
    W at(size_t i) const { return i >= points_.size() ? W::Other : points_[i].value; }

private:
    const std::vector<Point>& points_;
};

// Whether there is a boundary between code points i - 1 and i.
bool boundary(const std::vector<Point>& points, const Sequence& seq, size_t i) {
    const W a = points[i - 1].value;
    const W b = points[i].value;
    if (a == W::CR && b == W::LF) return false;                // WB3
    if (newline(a) || newline(b)) return true;                 // WB3a, WB3b
    if (a == W::ZWJ && points[i].pictographic) return false;   // WB3c
    if (a == W::WSegSpace && b == W::WSegSpace) return false;  // WB3d
    if (ignorable(b)) return false;                            // WB4
    const long p = seq.owner(long(i) - 1);
    const W left = seq.at(p);
    const W right = b;
    const size_t n = seq.after(i);
    const W next = seq.at(n);
    const W previous = seq.at(seq.before(p));
    if (ahletter(left) && ahletter(right)) return false;  // WB5
    if (ahletter(left) && (right == W::MidLetter || midnumletq(right)) && ahletter(next))
        return false;  // WB6
    if (ahletter(previous) && (left == W::MidLetter || midnumletq(left)) && ahletter(right))
        return false;                                                      // WB7
    if (left == W::HebrewLetter && right == W::SingleQuote) return false;  // WB7a
    if (left == W::HebrewLetter && right == W::DoubleQuote && next == W::HebrewLetter)
        return false;  // WB7b
    if (previous == W::HebrewLetter && left == W::DoubleQuote && right == W::HebrewLetter)
        return false;                                             // WB7c
    if (left == W::Numeric && right == W::Numeric) return false;  // WB8
    if (ahletter(left) && right == W::Numeric) return false;      // WB9
    if (left == W::Numeric && ahletter(right)) return false;      // WB10
    if (previous == W::Numeric && (left == W::MidNum || midnumletq(left)) && right == W::Numeric)
        return false;  // WB11
    if (left == W::Numeric && (right == W::MidNum || midnumletq(right)) && next == W::Numeric)
        return false;                                               // WB12
    if (left == W::Katakana && right == W::Katakana) return false;  // WB13
    if ((ahletter(left) || left == W::Numeric || left == W::Katakana || left == W::ExtendNumLet) &&
        right == W::ExtendNumLet)
        return false;  // WB13a
    if (left == W::ExtendNumLet && (ahletter(right) || right == W::Numeric || right == W::Katakana))
        return false;  // WB13b
    if (left == W::RegionalIndicator && right == W::RegionalIndicator) {
        // WB15, WB16: pairs of regional indicators from the start of their run.
        return points[size_t(p)].regional % 2 == 0;
    }
    return true;  // WB999
}

}  // namespace

WordBreak word_break(char32_t c) { return static_cast<WordBreak>(entry(c) & ~kPictographic); }

std::vector<size_t> word_boundaries(std::string_view text) {
    std::vector<Point> points;
    for (size_t i = 0; i < text.size();) {
        CodePoint c = decode_at(text, i);
        if (c.length == 0) c = {0xFFFD, 1};  // never for the system's own texts
        const uint8_t e = entry(c.value);
        points.push_back({static_cast<W>(e & ~kPictographic), (e & kPictographic) != 0, i});
        i += c.length;
    }
    const Sequence seq(points);
    for (size_t i = 0; i < points.size(); ++i) {
        if (points[i].value != W::RegionalIndicator) continue;
        const long b = seq.before(long(i));
        points[i].regional =
            (b >= 0 && seq.at(b) == W::RegionalIndicator ? points[size_t(b)].regional : 0) + 1;
    }
    std::vector<size_t> result;
    for (size_t i = 1; i < points.size(); ++i)
        if (boundary(points, seq, i)) result.push_back(points[i].offset);
    return result;
}

}  // namespace text_util
