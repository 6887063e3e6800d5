// Date-times as the system stores and compares them: TDateTime is days since
// 1899-12-30 in local time, as a double (fraction = time of day).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vx {

using TDateTime = double;

TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec);

// Formats with the tokens dd, d, mm, m, yyyy, yy, hh, h, nn, n, ss, s, zzz; other characters are copied.
// "mm" directly after an "hh"/"h" token means minutes, as in the classic format strings.
std::string FormatDateTime(const std::string& format, TDateTime dt);

// Milliseconds of each date-time compared, the difference divided by 1000 and rounded.
long long SecondsDiff(TDateTime later, TDateTime earlier);

// "%dD %2.2d:%2.2d:%2.2d" from one day up, else "%2.2d:%2.2d:%2.2d".
std::string FormatDuration(long long seconds);

// "ddmmyyyyhhnnsszzz", the compact form stored in the database.
std::string DateTimeToCompact(TDateTime dt);
// Returns false when the text is not 17 digits forming a valid date-time.
bool CompactToDateTime(std::string_view text, TDateTime& out);

constexpr double kMSecsPerDay = 86400000.0;

}  // namespace vx
