#include "compare/diff.hpp"

#include <algorithm>

#include "error.hpp"

namespace compare {
namespace {

using Items = std::span<const uint32_t>;

struct Box {
    size_t old_start, old_end, new_start, new_end;
};

struct Snake {
    size_t x1, y1, x2, y2;  // absolute indices: the snake runs from (x1,y1) to (x2,y2)
};

// Whether no item occurs on both sides.
bool disjoint(Items a, Items b) {
    if (a.empty() || b.empty()) return true;
    const uint32_t top =
        std::max(*std::max_element(a.begin(), a.end()), *std::max_element(b.begin(), b.end()));
    // Codes are small (handed out densely); fall back to the search otherwise.
    if (top > 4 * (a.size() + b.size())) return false;
    std::vector<char> seen(size_t(top) + 1, 0);
    for (uint32_t item : a) seen[item] = 1;
    return std::none_of(b.begin(), b.end(), [&](uint32_t item) { return seen[item] != 0; });
}

// Furthest-reaching x per diagonal, forward and backward, reused by every
// sub-problem (they are never larger than the whole).
class Myers {
public:
    Myers(Items a, Items b, std::vector<char>& old_changed, std::vector<char>& new_changed)
        : a_(a), b_(b), old_changed_(old_changed), new_changed_(new_changed) {
        const size_t size = 2 * (a.size() + b.size()) + 4;
        forward_.assign(size, 0);
        backward_.assign(size, 0);
        offset_ = static_cast<long>(a.size() + b.size()) + 2;
    }

    // Marks the changed items of both sides: every item outside a snake.
    void run(Box whole) {
        std::vector<Box> stack{whole};
        while (!stack.empty()) {
            Box box = stack.back();
            stack.pop_back();
            // Common ends first: they keep the sub-problems small.
            while (box.old_start < box.old_end && box.new_start < box.new_end &&
                   a_[box.old_start] == b_[box.new_start]) {
                ++box.old_start;
                ++box.new_start;
            }
            while (box.old_start < box.old_end && box.new_start < box.new_end &&
                   a_[box.old_end - 1] == b_[box.new_end - 1]) {
                --box.old_end;
                --box.new_end;
            }
            // Nothing to match in the whole problem (every item changed, as
            // the search would find after visiting every diagonal).
            const bool whole = stack.empty() && first_;
            first_ = false;
            if (box.old_start == box.old_end || box.new_start == box.new_end ||
                (whole && disjoint(a_.subspan(box.old_start, box.old_end - box.old_start),
                                   b_.subspan(box.new_start, box.new_end - box.new_start)))) {
                for (size_t i = box.old_start; i < box.old_end; ++i) old_changed_[i] = 1;
                for (size_t j = box.new_start; j < box.new_end; ++j) new_changed_[j] = 1;
                continue;
            }
            const Snake s = middle(box);
            Box first{box.old_start, s.x1, box.new_start, s.y1};
            Box second{s.x2, box.old_end, s.y2, box.new_end};
            if (size(first) >= size(box) || size(second) >= size(box))
                panic("diff made no progress");
            // The first half is handled first; the order does not matter for
            // the result, which is held in the change flags.
            stack.push_back(second);
            stack.push_back(first);
        }
    }

private:
    static size_t size(const Box& box) {
        return (box.old_end - box.old_start) + (box.new_end - box.new_start);
    }

    // The middle snake of a box whose ends differ on both sides.
    Snake middle(const Box& box) {
        const long n = static_cast<long>(box.old_end - box.old_start);
        const long m = static_cast<long>(box.new_end - box.new_start);
        const long delta = n - m;
        const bool odd = (delta & 1) != 0;
        const long limit = (n + m + 1) / 2;
        const uint32_t* A = a_.data() + box.old_start;
        const uint32_t* B = b_.data() + box.new_start;
        long* F = forward_.data() + offset_;
        long* R = backward_.data() + offset_;
        F[1] = 0;
        R[1] = 0;
        for (long d = 0; d <= limit; ++d) {
            for (long k = -d; k <= d; k += 2) {
                long x = (k == -d || (k != d && F[k - 1] < F[k + 1])) ? F[k + 1] : F[k - 1] + 1;
                long y = x - k;
                const long xs = x, ys = y;
                while (x < n && y < m && A[x] == B[y]) ++x, ++y;
                F[k] = x;
                const long kr = delta - k;
                if (odd && kr >= -(d - 1) && kr <= d - 1 && x + R[kr] >= n)
                    return absolute(box, xs, ys, x, y);
            }
            for (long k = -d; k <= d; k += 2) {
                long u = (k == -d || (k != d && R[k - 1] < R[k + 1])) ? R[k + 1] : R[k - 1] + 1;
                long v = u - k;
                const long us = u, vs = v;
                while (u < n && v < m && A[n - u - 1] == B[m - v - 1]) ++u, ++v;
                R[k] = u;
                const long kf = delta - k;
                if (!odd && kf >= -d && kf <= d && F[kf] + u >= n)
                    return absolute(box, n - u, m - v, n - us, m - vs);
            }
        }
        panic("diff found no middle snake");
    }

    static Snake absolute(const Box& box, long x1, long y1, long x2, long y2) {
        return {box.old_start + static_cast<size_t>(x1), box.new_start + static_cast<size_t>(y1),
                box.old_start + static_cast<size_t>(x2), box.new_start + static_cast<size_t>(y2)};
    }

    Items a_, b_;
    std::vector<char>& old_changed_;
    std::vector<char>& new_changed_;
    std::vector<long> forward_, backward_;
    long offset_ = 0;
    bool first_ = true;
};

// Slides the change runs of one side (flags at 1..size, with a clear flag at
// 0 and at size + 1) over equal items: up as far as possible, joining the
// runs before, then down, joining the runs after, until the run stops
// growing; then back up to the last place where it faces a change run of
// the other side.
void compact(Items items, std::vector<char>& changed, const std::vector<char>& other) {
    const size_t end = items.size();
    auto c = [&](size_t i) -> char& { return changed[i + 1]; };
    auto o = [&](size_t j) -> char { return other[j + 1]; };
    // Back over one unchanged item of the other side and the changed ones
    // before it.
    auto step_back = [&](size_t& j) {
        while (j > 0) {
            --j;
            if (!o(j)) break;
        }
    };
    size_t i = 0, j = 0;
    for (;;) {
        while (i < end && !c(i)) {
            while (o(j++)) {}
            ++i;
        }
        if (i == end) break;
        size_t start = i;
        while (c(++i)) {}
        while (o(j)) ++j;
        size_t corresponding = end;
        size_t run = 0;
        do {
            run = i - start;
            while (start > 0 && items[start - 1] == items[i - 1]) {
                c(--start) = 1;
                c(--i) = 0;
                while (start > 0 && c(start - 1)) --start;
                step_back(j);
            }
            corresponding = (j > 0 && o(j - 1)) ? i : end;
            while (i != end && items[start] == items[i]) {
                c(start++) = 0;
                c(i++) = 1;
                while (c(i)) ++i;
                while (o(++j)) corresponding = i;
            }
        } while (run != i - start);
        while (corresponding < i) {
            c(--start) = 1;
            c(--i) = 0;
            step_back(j);
        }
    }
}

}  // namespace

std::vector<Operation> diff(Items old_items, Items new_items) {
    const size_t n = old_items.size(), m = new_items.size();
    // Change flags with a clear sentinel on both ends.
    std::vector<char> old_changed(n + 2, 0), new_changed(m + 2, 0);
    {
        std::vector<char> a(n, 0), b(m, 0);
        Myers(old_items, new_items, a, b).run({0, n, 0, m});
        std::copy(a.begin(), a.end(), old_changed.begin() + 1);
        std::copy(b.begin(), b.end(), new_changed.begin() + 1);
    }
    compact(old_items, old_changed, new_changed);
    compact(new_items, new_changed, old_changed);

    std::vector<Operation> result;
    size_t i = 0, j = 0;
    while (i < n || j < m) {
        const size_t si = i, sj = j;
        if (i < n && j < m && !old_changed[i + 1] && !new_changed[j + 1]) {
            while (i < n && j < m && !old_changed[i + 1] && !new_changed[j + 1]) ++i, ++j;
            result.push_back({true, si, i, sj, j});
            continue;
        }
        while (i < n && old_changed[i + 1]) ++i;
        while (j < m && new_changed[j + 1]) ++j;
        if (i == si && j == sj) panic("diff flags out of step");
        result.push_back({false, si, i, sj, j});
    }
    return result;
}

}  // namespace compare
