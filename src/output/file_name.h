#pragma once
// File names built from the user's pattern: brace groups render the local time with strftime
// conversions and pattern tokens (YYYY, MM, DD, HH, mm, ss); everything else is literal.
#include <ctime>
#include <string>
#include <string_view>

namespace pictavo {

// The local wall-clock time, with its offset (tm_gmtoff, tm_zone) for %z and %Z.
std::tm local_time_now();

// Never fails. Month and weekday names are English whatever the user's locale. A brace group
// holding a conversion the formatter does not know (such as %Q, or a lone % at its end) is
// kept as written, braces included. The nine characters " * / : < > ? \ | become "-", and
// Unicode white space is trimmed from both ends.
std::string make_file_name(std::string_view pattern, const std::tm& now);

}  // namespace pictavo
