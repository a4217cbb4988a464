/*
 * Normalises a revision date to a UTC timestamp string, or uses the system clock when no date is
 * given. parse reads a strict date-time with a required offset, checks the calendar fields, and
 * produces an Instant of epoch seconds plus a sub-second part. format turns an Instant back into
 * civil fields and writes "YYYY-MM-DDTHH:MM:SS[.ffffff]Z". A leap second travels through as second
 * 59 with at least one extra second in nanos, and format prints it as 60.
 */
#include "revisions/timestamp.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "text_util/calendar.hpp"

namespace revisions {
namespace {

constexpr int64_t kSecondsPerDay = 86'400;
constexpr uint64_t kNanosPerSecond = 1'000'000'000;

// A UTC instant. A leap second is held as second 59 with a sub-second part
// of one second or more, so arithmetic on `seconds` never sees it.
struct Instant {
    int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
    uint64_t nanos = 0;   // below two seconds
};

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

// C++ division truncates toward zero, so the result is lowered by one when the signs differ and
// there is a remainder. floor_div(-1, 86400) is -1, not 0, which puts the instant one second
// before the epoch on the previous day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days since the epoch of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), exact for every year the parser and the clock give.
int64_t days_from_civil(Civil date) {
    // January and February count as months of the previous year, so that leap day falls at the end
    // of the shifted year.
    const int64_t y = date.year - (date.month <= 2 ? 1 : 0);
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t m = date.month;
    // The day of the year is counted from 1 March. For 1 March, m is 3 and doy is 0. For 1
    // January, m is 1 and doy is (153 * 10 + 2) / 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The 400-year era and the day within it are turned into a count of days, then shifted by
    // 719468 so that day 0 is 1970-01-01.
    return era * 146'097 + doe - 719'468;
}

Civil civil_from_days(int64_t days) {
    const int64_t z = days + 719'468;
    const int64_t era = floor_div(z, 146'097);
    const int64_t doe = z - era * 146'097;
    // The corrections at 1460, 36524 and 146096 days remove leap days, so the division by 365
    // gives the year within the era.
    const int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // Months 1 and 2 belong to the following calendar year, which undoes the shift made in
    // days_from_civil.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), static_cast<unsigned>(m), static_cast<unsigned>(d)};
}

// A cursor over the date text; every read fails on anything unexpected.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool done() const { return at_ == text_.size(); }

    // Exactly `count` ASCII digits as a number.
    std::optional<unsigned> digits(size_t count) {
        // The remaining length is checked first, so a short input fails without any read past the
        // end.
        if (text_.size() - at_ < count) return std::nullopt;
        unsigned value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text_[at_ + i];
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        at_ += count;
        return value;
    }

    bool literal(char c) {
        if (done() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    // One of `choices`, which it returns; '\0' when none matches.
    char one_of(std::string_view choices) {
        if (done() || choices.find(text_[at_]) == std::string_view::npos) return '\0';
        return text_[at_++];
    }

    // One or more digits of a fraction as nanoseconds; digits beyond the
    // ninth are read and dropped (truncation).
    std::optional<uint64_t> fraction() {
        uint64_t nanos = 0;
        size_t count = 0;
        // All digits are consumed, but only the first nine count. "5" becomes 500000000 and
        // "1234567891" becomes 123456789.
        for (; !done() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_, ++count)
            if (count < 9) nanos = nanos * 10 + static_cast<uint64_t>(text_[at_] - '0');
        if (count == 0) return std::nullopt;
        for (; count < 9; ++count) nanos *= 10;
        return nanos;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// date-time = full-date ("T" / "t" / " ") full-time, with a required
// offset; seconds 60 is a leap second in any minute.
std::optional<Instant> parse(std::string_view text) {
    Reader in(text);
    auto year = in.digits(4);
    if (!year || !in.literal('-')) return std::nullopt;
    auto month = in.digits(2);
    if (!month || !in.literal('-')) return std::nullopt;
    auto day = in.digits(2);
    // The date and time may be separated by "T", "t" or a space.
    if (!day || in.one_of("Tt ") == '\0') return std::nullopt;
    auto hour = in.digits(2);
    if (!hour || !in.literal(':')) return std::nullopt;
    auto minute = in.digits(2);
    if (!minute || !in.literal(':')) return std::nullopt;
    auto second = in.digits(2);
    if (!second) return std::nullopt;
    uint64_t nanos = 0;
    if (in.literal('.')) {
        auto part = in.fraction();
        if (!part) return std::nullopt;
        nanos = *part;
    }
    int64_t offset = 0;
    // "Z" or "z" means offset 0. Any character other than those two and a sign is refused.
    char zone = in.one_of("Zz+-");
    if (zone == '+' || zone == '-') {
        auto hours = in.digits(2);
        if (!hours || !in.literal(':')) return std::nullopt;
        auto minutes = in.digits(2);
        if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
        // The offset is subtracted to reach UTC. Ten o'clock with "+02:00" gives offset 7200 and
        // becomes 08:00:00Z.
        offset = (zone == '-' ? -1 : 1) * static_cast<int64_t>(*hours * 3600 + *minutes * 60);
    } else if (zone == '\0') {
        return std::nullopt;
    }
    if (!in.done()) return std::nullopt;

    // The ranges are checked only after the whole text has been read. A day is checked against its
    // month and year, so day 29 is accepted in February only in a leap year.
    if (*month < 1 || *month > 12 || *day < 1 || *day > text_util::days_in_month(*year, *month) ||
        *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    // Second 60 is held as 59 plus one extra second in nanos, so the seconds arithmetic never sees
    // 60.
    if (*second == 60) {
        *second = 59;
        nanos += kNanosPerSecond;
    }
    const int64_t days = days_from_civil({*year, *month, *day});
    const int64_t clock =
        static_cast<int64_t>(*hour) * 3600 + static_cast<int64_t>(*minute) * 60 + *second;
    return Instant{days * kSecondsPerDay + clock - offset, nanos};
}

Instant now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const int64_t total = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    const int64_t nanos_per_second = static_cast<int64_t>(kNanosPerSecond);
    // floor_div keeps nanos non-negative for clock values before the epoch.
    const int64_t seconds = floor_div(total, nanos_per_second);
    return {seconds, static_cast<uint64_t>(total - seconds * nanos_per_second)};
}

std::string format(Instant instant) {
    const int64_t days = floor_div(instant.seconds, kSecondsPerDay);
    const int64_t clock = instant.seconds - days * kSecondsPerDay;
    const Civil date = civil_from_days(days);
    // A leap second is recognised by nanos at or above one second, and the extra second is removed
    // before the fraction is printed.
    const bool leap = instant.nanos >= kNanosPerSecond;
    const uint64_t sub = leap ? instant.nanos - kNanosPerSecond : instant.nanos;

    char buffer[64];
    int length = 0;
    // Years from 0 to 9999 are printed as four digits. Any other year gets a sign and at least
    // four digits.
    if (date.year >= 0 && date.year <= 9999)
        length = std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(date.year));
    else
        length = std::snprintf(buffer, sizeof buffer, "%c%04lld", date.year < 0 ? '-' : '+',
                               static_cast<long long>(date.year < 0 ? -date.year : date.year));
    std::string text(buffer, static_cast<size_t>(length));
    length = std::snprintf(buffer, sizeof buffer, "-%02u-%02uT%02lld:%02lld:%02lld", date.month,
                           date.day, static_cast<long long>(clock / 3600),
                           static_cast<long long>(clock / 60 % 60),
                           static_cast<long long>(clock % 60 + (leap ? 1 : 0)));
    text.append(buffer, static_cast<size_t>(length));
    // The fraction is printed in microseconds, truncated: 123456789 nanoseconds becomes ".123456".
    // Any nonzero nanos, including the extra second of a leap second, prints the fraction.
    if (instant.nanos != 0) {
        length = std::snprintf(buffer, sizeof buffer, ".%06llu",
                               static_cast<unsigned long long>(sub / 1000));
        text.append(buffer, static_cast<size_t>(length));
    }
    text += 'Z';
    return text;
}

}  // namespace

// When there is no date, the current system time is used. A given date either normalises to UTC
// with a trailing "Z" or yields the invalid-date error.
Result<std::string> timestamp(std::optional<std::string_view> date) {
    if (!date) return format(now());
    std::optional<Instant> instant = parse(*date);
    if (!instant) return std::unexpected(Error::invalid(std::string(kDateMessage)));
    return format(*instant);
}

}  // namespace revisions
