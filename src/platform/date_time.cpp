#include "platform/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace vx {

namespace {
// Days from 0001-01-01 style civil calendar, after H. Hinnant's algorithm.
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long yy = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

const long long kEpochOffset = DaysFromCivil(1899, 12, 30);  // TDateTime 0 in Unix days

long long ToMSecs(TDateTime dt) { return std::llround(dt * kMSecsPerDay); }
}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  long long days = DaysFromCivil(year, month, day) - kEpochOffset;
  double frac = (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) / kMSecsPerDay;
  return static_cast<double>(days) + frac;
}

void DecodeDateTime(TDateTime dt, int& year, int& month, int& day, int& hour, int& minute, int& second, int& msec) {
  long long ms = ToMSecs(dt);
  long long days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  long long rest = ms - days * 86400000;
  CivilFromDays(days + kEpochOffset, year, month, day);
  hour = static_cast<int>(rest / 3600000);
  minute = static_cast<int>(rest / 60000 % 60);
  second = static_cast<int>(rest / 1000 % 60);
  msec = static_cast<int>(rest % 1000);
}

TDateTime Now() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&secs, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec, static_cast<int>(ms % 1000));
}

std::string FormatDateTime(const std::string& format, TDateTime dt) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return std::string(b);
  };
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && lower(format[i + n]) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    char c = lower(format[i]);
    size_t n = (c == 'd' || c == 'm' || c == 'y' || c == 'h' || c == 'n' || c == 's' || c == 'z') ? run(c) : 0;
    switch (c) {
      case 'd':
        out += n >= 2 ? two(d) : std::to_string(d);
        break;
      case 'm':
        if (afterHour)
          out += n >= 2 ? two(mi) : std::to_string(mi);
        else
          out += n >= 2 ? two(mo) : std::to_string(mo);
        break;
      case 'y':
        if (n >= 4) {
          char b[8];
          std::snprintf(b, sizeof b, "%04d", y);
          out += b;
        } else {
          out += two(y);
        }
        break;
      case 'h':
        out += n >= 2 ? two(h) : std::to_string(h);
        break;
      case 'n':
        out += n >= 2 ? two(mi) : std::to_string(mi);
        break;
      case 's':
        out += n >= 2 ? two(s) : std::to_string(s);
        break;
      case 'z': {
        char b[8];
        std::snprintf(b, sizeof b, n >= 3 ? "%03d" : "%d", ms);
        out += b;
        break;
      }
      default:
        out += format[i];
        ++i;
        continue;
    }
    afterHour = (c == 'h');
    i += n;
  }
  return out;
}

long long SecondsDiff(TDateTime later, TDateTime earlier) {
  return std::llround(static_cast<double>(ToMSecs(later) - ToMSecs(earlier)) / 1000.0);
}

std::string FormatDuration(long long seconds) {
  char b[64];
  long long d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
  if (d >= 1)
    std::snprintf(b, sizeof b, "%lldD %2.2lld:%2.2lld:%2.2lld", d, h, m, s);
  else
    std::snprintf(b, sizeof b, "%2.2lld:%2.2lld:%2.2lld", seconds / 3600, m, s);
  return b;
}

std::string DateTimeToCompact(TDateTime dt) {
  // Written digit by digit: every stored date-time and every bound one passes here.
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
  if (y < 0 || y > 9999 || ms < 0 || ms > 999) return FormatDateTime("ddmmyyyyhhnnsszzz", dt);
  char out[17];
  auto put = [&out](size_t at, int value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + static_cast<size_t>(i)] = char('0' + value % 10);
  };
  put(0, d, 2);
  put(2, mo, 2);
  put(4, y, 4);
  put(8, h, 2);
  put(10, mi, 2);
  put(12, s, 2);
  put(14, ms, 3);
  return std::string(out, sizeof out);
}

bool CompactToDateTime(std::string_view t, TDateTime& out) {
  if (t.size() != 17) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  auto num = [&](size_t pos, size_t len) {
    int value = 0;
    for (size_t i = pos; i < pos + len; ++i) value = value * 10 + (t[i] - '0');
    return value;
  };
  int d = num(0, 2), mo = num(2, 2), y = num(4, 4), h = num(8, 2), mi = num(10, 2), s = num(12, 2), ms = num(14, 3);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
  out = EncodeDateTime(y, mo, d, h, mi, s, ms);
  return true;
}

}  // namespace vx
