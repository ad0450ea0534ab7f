/*
 * Holds the app's file handling and calendar. A read that fails for any reason but a missing file
 * marks its path protected, and write_bytes then refuses to replace it. Saves go to a sibling temp
 * file that is fsynced, renamed over the record, and followed by an fsync of the folder. Dates are
 * day numbers counted from 1970-01-01, keyed as zero-padded "YYYY-MM-DD" text, with today taken
 * from the platform clock's local time.
 */
#include "usage/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/folders.h"

namespace store {

namespace {

// Adds a slash only between a nonempty path and the part, so with HOME unset file() yields a
// relative path starting "Library/".
void join(std::string& path, std::string_view part) {
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += part;
}

// Paths that exist but could not be read; the set is shared across threads, so every access holds
// protected_m.
std::mutex protected_m;
std::set<std::string>& protected_paths() {
  static std::set<std::string> paths;
  return paths;
}

}  // namespace

std::string file(std::string_view name) {
  std::string path;
  if (const char* home = std::getenv("HOME")) path = home;
  join(path, "Library/Application Support/Purlow");
  join(path, name);
  return path;
}

// Swaps the last extension of the final name, or appends one: "a/b.json" with "json.tmp" gives
// "a/b.json.tmp", and "a.d/b" gives "a.d/b.json.tmp" because a dot in a folder name is ignored.
std::string with_extension(std::string_view path, std::string_view ext) {
  size_t slash = path.rfind('/');
  size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  std::string out;
  // A leading dot names a hidden file, not an extension.
  if (dot != std::string_view::npos && dot > name_start) {
    out = std::string(path.substr(0, dot));
  } else {
    out = std::string(path);
  }
  out += '.';
  out += ext;
  return out;
}

bool read_bytes_into(const std::string& path, std::string& out) {
  ReadFailure failure;
  if (read_text_into(path, out, &failure)) return true;
  // A missing file stays writable; any other failure is logged and protects the path, so a later
  // save cannot overwrite contents that were never read.
  if (!failure.missing) {
    std::fprintf(stderr, "Purlow: reading %s: %s\n", path.c_str(), failure.message.c_str());
    std::lock_guard lock(protected_m);
    protected_paths().insert(path);
  }
  return false;
}

std::optional<std::string> read_bytes(const std::string& path) {
  std::string out;
  if (!read_bytes_into(path, out)) return std::nullopt;
  return out;
}

bool is_protected(const std::string& path) {
  std::lock_guard lock(protected_m);
  return protected_paths().count(path) != 0;
}

// Moves the bad file aside as "<name>.json.bad"; the rename's result is not checked.
void set_aside(const std::string& path, const std::string& error) {
  std::fprintf(stderr, "Purlow: invalid %s: %s\n", path.c_str(), error.c_str());
  std::rename(path.c_str(), with_extension(path, "json.bad").c_str());
}

// Returns 0 or an errno; a short write continues from where it stopped, EINTR retries, and the
// file is created with mode 0644 and truncated.
int write_file(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return e;
    }
    done += static_cast<size_t>(n);
  }
  // On disk before the caller renames it over a record: else a power cut can
  // leave the record empty.
  int e = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  return e;
}

namespace {

// Makes a rename in the folder durable: 0, or the errno of the failure.
int sync_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int e = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

}  // namespace

// Order matters: protected check, parent folders, temp write with fsync, rename over the record,
// then a folder sync so the rename survives a crash.
bool write_bytes(const std::string& path, std::string_view bytes) {
  auto report = [&](const std::string& why) {
    std::fprintf(stderr, "Purlow: saving %s: %s\n", path.c_str(), why.c_str());
    return false;
  };
  if (is_protected(path)) return report("the file could not be read earlier, so it is left as it is");
  std::string tmp = with_extension(path, "json.tmp");
  std::error_code ec;
  auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) ec = platform::make_folders(parent);
  if (ec) return report(ec.message());
  int e = write_file(tmp, bytes);
  // The rename runs only after a clean write, so the record is never replaced by a partial copy.
  if (e == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.c_str());  // a half-written copy helps no one and takes the space a later save needs
    return report(std::strerror(e));
  }
  // When this fails the new contents are already in place, yet the save still reports false.
  if (int f = sync_folder(parent)) return report(std::strerror(f));
  return true;
}

bool write_document(const std::string& path, const fw::Result<std::string>& document) {
  if (!document) {
    std::fprintf(stderr, "Purlow: saving %s: %s\n", path.c_str(), document.error().message.c_str());
    return false;
  }
  return write_bytes(path, *document);
}

// ---------------------------------------------------------------- calendar

const char* const WEEKDAYS[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
const char* const MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};

std::string short_month(uint32_t month) {
  if (month < 1 || month > 12) return "";
  return std::string(MONTHS[month - 1]).substr(0, 3);
}

namespace {

// Rounds toward negative infinity: floor_div(-1, 400) is 0 - 1 = -1, where -1 / 400 truncates to
// 0.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

std::string date_key(int64_t y, uint32_t m, uint32_t d) { return fmt::format("{:04}-{:02}-{:02}", y, m, d); }

std::pair<std::string, uint32_t> local_now(int64_t* out_t = nullptr) {
  auto& c = platform::clock();
  int64_t t = c.wall();
  if (out_t) *out_t = t;
  std::tm tm = c.local(t);
  uint32_t hour = static_cast<uint32_t>(std::clamp(tm.tm_hour, 0, 23));
  return {date_key(int64_t{tm.tm_year} + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday)),
          hour};
}

int64_t today() { return parse(local_now().first).value_or(0); }

// Parses a decimal with an optional sign, the whole text.
template <class I>
bool parse_int(std::string_view s, I& out, bool allow_minus) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
  } else if (allow_minus && !s.empty() && s[0] == '-') {
    // After a minus a digit must follow; then, as for unsigned text, from_chars must consume the
    // whole text, so "12a" or an out-of-range value fails.
    if (s.size() < 2 || s[1] < '0' || s[1] > '9') return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
  }
  if (s.empty() || s[0] < '0' || s[0] > '9') return false;
  auto res = std::from_chars(s.data(), s.data() + s.size(), out);
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

}  // namespace

// Counts years from March so the leap day ends the year: for 1970-01-01, yy = 1969, era = 4, yoe =
// 369, doy = 306, doe = 135080, and 146097 * 4 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  // Month and day may lie outside their ranges; the formula runs as written
  // in wide signed arithmetic.
  int64_t mm = m, dd = d;
  int64_t yy = mm < 3 ? y - 1 : y;
  int64_t era = floor_div(yy, 400);
  int64_t yoe = yy - 400 * era;
  int64_t doy = (153 * ((mm + 9) % 12) + 2) / 5 + dd - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

// Inverts days_from_civil: day 0 runs through doe 135080, yoe 369, doy 306 and mp 10 to
// 1970-01-01.
Civil civil_from_days(int64_t n) {
  int64_t z = n + 719468;
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - 146097 * era;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
  return {year, static_cast<uint32_t>(month), static_cast<uint32_t>(day)};
}

std::string key_of(int64_t day_number) {
  Civil c = civil_from_days(day_number);
  return date_key(c.year, c.month, c.day);
}

std::pair<std::string, uint32_t> now() { return local_now(); }

// Splits at the first two dashes and leaves month and day unchecked, so "2024-02-30" yields the
// day number of 2024-03-01; any text after the day digits fails.
std::optional<int64_t> parse(std::string_view key) {
  size_t a = key.find('-');
  if (a == std::string_view::npos) return std::nullopt;
  size_t b = key.find('-', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  int64_t y;
  uint32_t m, d;
  if (!parse_int(key.substr(0, a), y, true)) return std::nullopt;
  if (!parse_int(key.substr(a + 1, b - a - 1), m, false)) return std::nullopt;
  if (!parse_int(key.substr(b + 1), d, false)) return std::nullopt;
  return days_from_civil(y, m, d);
}

std::string date(int64_t n) { return key_of(today() - n); }

// Unparsable keys come back unchanged; other dates, including future ones, get a short month, with
// the year only outside today's year.
std::string label(std::string_view key) {
  auto d = parse(key);
  if (!d) return std::string(key);
  int64_t t = today();
  if (*d == t) return "Today";
  if (t - *d == 1) return "Yesterday";
  Civil c = civil_from_days(*d);
  if (c.year == civil_from_days(t).year) return fmt::format("{} {}", short_month(c.month), c.day);
  return fmt::format("{} {}, {}", short_month(c.month), c.day, c.year);
}

// Monday is 0; day 0, 1970-01-01, gives (0 + 3) % 7 = 3, Thursday, and a negative remainder is
// lifted by 7.
uint32_t weekday(int64_t day_number) {
  int64_t r = (day_number + 3) % 7;
  return static_cast<uint32_t>(r < 0 ? r + 7 : r);
}

std::string long_label(std::string_view key) {
  auto d = parse(key);
  if (!d) return std::string(key);
  Civil c = civil_from_days(*d);
  return fmt::format("{}, {} {}, {}", WEEKDAYS[weekday(*d)], MONTHS[c.month - 1], c.day, c.year);
}

std::string when(int64_t unix_seconds) {
  std::tm tm = platform::clock().local(unix_seconds);
  std::string key =
      date_key(int64_t{tm.tm_year} + 1900, static_cast<uint32_t>(tm.tm_mon + 1), static_cast<uint32_t>(tm.tm_mday));
  return fmt::format("{} {:02}:{:02}", label(key), tm.tm_hour, tm.tm_min);
}

// An unreadable year becomes 1970 and a missing or unreadable month 1, clamped to 1..12; with a
// "YYYY-MM-DD" key the text "MM-DD" is not all digits, so the month falls back to 1.
std::pair<int64_t, uint32_t> split_month(std::string_view key) {
  size_t dash = key.find('-');
  std::string_view ys = dash == std::string_view::npos ? key : key.substr(0, dash);
  std::string_view ms = dash == std::string_view::npos ? std::string_view() : key.substr(dash + 1);
  int64_t y;
  if (!parse_int(ys, y, true)) y = 1970;
  uint32_t m;
  if (dash == std::string_view::npos || !parse_int(ms, m, false)) m = 1;
  return {y, std::clamp<uint32_t>(m, 1, 12)};
}

std::string month(int64_t n) {
  Civil c = civil_from_days(today());
  auto [y, m] = split_month(fmt::format("{:04}-{:02}", c.year, c.month));
  // Months are counted from year 0, so stepping back n crosses years by floor division: from
  // 2024-03 with n = 5, k = 24285 gives 2023 and month 10.
  int64_t k = 12 * y + (m - 1) - n;
  int64_t year = floor_div(k, 12);
  int64_t mon = k - 12 * year + 1;
  return fmt::format("{:04}-{:02}", year, mon);
}

uint32_t days_in_month(std::string_view key) {
  auto [y, m] = split_month(key);
  int64_t first = days_from_civil(y, m, 1);
  // The gap between two first days, so "2024-02" gives 29.
  int64_t next = m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1);
  return static_cast<uint32_t>(next - first);
}

}  // namespace store
