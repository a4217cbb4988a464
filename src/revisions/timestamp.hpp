// The date normaliser: every date written into a document (revision marks,
// comments, replies) comes from timestamp(), which turns an optional RFC 3339
// date-time with offset into the one UTC text form the system writes. It
// needs nothing but the error type, so comments and properties can call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace revisions {

inline constexpr std::string_view kDateMessage = "date requires a timezone-aware datetime";

// `date` in UTC as "YYYY-MM-DDThh:mm:ss[.ffffff]Z" (microseconds, truncated,
// only when the sub-second part is not zero; a leap second as seconds 60);
// the wall clock's present time when no date is given. A text that is not an
// RFC 3339 date-time with an offset is refused with Invalid kDateMessage.
Result<std::string> timestamp(std::optional<std::string_view> date);

}  // namespace revisions
