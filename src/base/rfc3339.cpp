/*
 * Reads RFC 3339 text into a Time and writes it back. A Time holds whole seconds in UTC, the
 * nanoseconds within that second and an offset in minutes; parsing subtracts the offset and
 * formatting adds it again. The zero time is marked by a flag, which parsing sets apart and
 * formatting checks first.
 */
#include "base/rfc3339.h"

#include <cstdio>

namespace velmora {
namespace {

using namespace std::chrono;

Error BadTime(std::string_view text) {
  return Error(Cat("parsing time \"", text, "\": not an RFC 3339 time"));
}

// Checks the bounds first, so callers may ask past the end. On failure `out` may hold a partial
// number.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Result<Time> ParseRFC3339(std::string_view s) {
  int Y, M, D, h, m, sec;
  // The length test comes before the fixed indexes are read. The shortest form,
  // "2024-01-02T03:04:05Z", has 20 characters.
  if (!Digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, M) || s[7] != '-' ||
      !Digits(s, 8, 2, D) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
      s[13] != ':' || !Digits(s, 14, 2, m) || s[16] != ':' || !Digits(s, 17, 2, sec)) {
    return Fail(BadTime(s));
  }
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // ok() refuses days that don't exist, such as 30 February. A leap second written as 60 is
  // refused too.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return Fail(BadTime(s));
  size_t pos = 19;
  long long frac = 0;
  if (pos < s.size() && s[pos] == '.') {
    size_t start = ++pos;
    int scale = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are skipped, not rounded. Shorter fractions are scaled up below:
      // ".5" becomes 500000000.
      if (scale < 9) {
        frac = frac * 10 + (s[pos] - '0');
        ++scale;
      }
      ++pos;
    }
    if (pos == start) return Fail(BadTime(s));
    for (; scale < 9; ++scale) frac *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return Fail(BadTime(s));
    }
    // "-05:30" gives -330.
    offset = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return Fail(BadTime(s));
  }
  if (pos != s.size()) return Fail(BadTime(s));
  // Matches only with offset zero; the same digits with another offset make an ordinary Time.
  if (Y == 1 && M == 1 && D == 1 && h == 0 && m == 0 && sec == 0 && frac == 0 && offset == 0) {
    return Time{};
  }
  Time t;
  t.isZero = false;
  // Local time minus the offset is UTC: 12:00 at +02:00 is stored as 10:00.
  t.sec = sys_days{ymd} + hours{h} + minutes{m} + seconds{sec} - minutes{offset};
  t.nanos = static_cast<int32_t>(frac);
  t.offsetMinutes = offset;
  return t;
}

Time Time::At(Instant utc, int offsetMinutes) {
  Time t;
  t.isZero = false;
  // Rounding down, not towards zero, keeps nanos from going negative before 1970: -0.3 s becomes
  // sec -1 and nanos 700000000.
  t.sec = floor<seconds>(utc);
  t.nanos = static_cast<int32_t>((utc - t.sec).count());
  t.offsetMinutes = offsetMinutes;
  return t;
}

Time::Instant Time::utc() const {
  // Seconds reach further than an Instant can, so times outside are clamped instead of
  // overflowing. The second held back at the top leaves room for adding nanos.
  constexpr auto kFirst = ceil<seconds>(Instant::min());
  constexpr auto kLast = floor<seconds>(Instant::max()) - seconds{1};
  if (sec < kFirst) return Instant::min();
  if (sec > kLast) return Instant::max();
  return Instant(sec) + nanoseconds{nanos};
}

std::string FormatRFC3339(const Time& t) {
  if (t.isZero) return "0001-01-01T00:00:00Z";
  auto local = t.sec + minutes{t.offsetMinutes};
  // Rounding down keeps the time of day non-negative for dates before 1970.
  auto day = floor<days>(local);
  year_month_day ymd{day};
  hh_mm_ss<seconds> tod{local - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02lld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                static_cast<long long>(tod.seconds().count()));
  std::string out = buf;
  long long frac = t.nanos;
  if (frac != 0) {
    // Padded to nine digits so that leading zeros survive, then trailing zeros go: 500000000 is
    // written ".5". The fraction isn't zero, so a digit remains.
    std::snprintf(buf, sizeof buf, ".%09lld", frac);
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  if (t.offsetMinutes == 0) {
    out += "Z";
  } else {
    // The sign is written separately, because / and % on a negative offset would give negative
    // parts: -330 becomes "-05:30".
    int off = t.offsetMinutes < 0 ? -t.offsetMinutes : t.offsetMinutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offsetMinutes < 0 ? '-' : '+', off / 60,
                  off % 60);
    out += buf;
  }
  return out;
}

}  // namespace velmora
