// The data folder, the JSON file store and the calendar helpers.
//
// Records are plain structs. A record type T is stored through two free
// functions found by argument-dependent lookup:
//   void write_json(json::Writer&, const T&);   // keys in the record's order
//   bool read_json(json::Reader&, T&);          // strict; false on any fault
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "framework/json.h"
#include "framework/result.h"
#include "platform/proc.h"

namespace store {

// ---------------------------------------------------------------- files

// The data folder joined with `name` ("" gives the folder with a trailing separator).
std::string file(std::string_view name);
// `path` with its last extension replaced by `ext` ("prefs.json" → "prefs.json.bad" for "json.bad").
std::string with_extension(std::string_view path, std::string_view ext);

// Whole files, read the one way the platform reads them.
using platform::read_text;
using platform::read_text_into;
using platform::ReadFailure;

// Reads the bytes of a record file. None when it does not exist (silent) or
// cannot be read (reported once, and the path is then kept from being
// overwritten for the rest of the run, so a file we could not read is never
// replaced by defaults).
std::optional<std::string> read_bytes(const std::string& path);
// The same into `out`, whose storage is reused across files (false: none).
bool read_bytes_into(const std::string& path, std::string& out);
// Reports an invalid file and moves it to its ".json.bad" name.
void set_aside(const std::string& path, const std::string& error);
// Writes the whole of `bytes` to `path` directly, creating or truncating it,
// and flushes it to the disk: 0, or the errno of the failure.
int write_file(const std::string& path, std::string_view bytes);
// Writes `bytes` through the ".json.tmp" file and a rename, creating folders;
// the file is on disk before the rename and the rename after it returns.
// Failures are reported on standard error; the old file stays as it was.
bool write_bytes(const std::string& path, std::string_view bytes);
// Writes a serialised record with `write_bytes`; a record that could not be
// serialised is reported the same way and nothing is written.
bool write_document(const std::string& path, const fw::Result<std::string>& document);
// Whether the path could not be read this run (and so must not be overwritten).
bool is_protected(const std::string& path);

// The record's JSON; a failure when one of its texts is not valid UTF-8.
template <class T>
fw::Result<std::string> to_json(const T& record) {
  json::Writer w;
  write_json(w, record);
  return w.take();
}

template <class T>
fw::Result<T> from_json(std::string_view text) {
  T record{};
  auto r = json::parse(text, [&](json::Reader& in) { return read_json(in, record); });
  if (!r) return r.error();
  return record;
}

template <class T>
std::optional<T> read(const std::string& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::nullopt;
  auto record = from_json<T>(*bytes);
  if (!record) {
    set_aside(path, record.error().message);
    return std::nullopt;
  }
  return std::move(record.value());
}

template <class T>
void save(const std::string& path, const T& record) {
  write_document(path, to_json(record));
}

// ---------------------------------------------------------------- calendar

// (today's local date key, local hour 0..23)
std::pair<std::string, uint32_t> now();
// The date key of the day `n` days before today.
std::string date(int64_t n);
std::optional<int64_t> parse(std::string_view key);
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d);
struct Civil {
  int64_t year;
  uint32_t month;
  uint32_t day;
};
Civil civil_from_days(int64_t n);
// "YYYY-MM-DD" (year zero-padded to at least four digits).
std::string key_of(int64_t day_number);
std::string label(std::string_view key);
std::string long_label(std::string_view key);
std::string when(int64_t unix_seconds);
std::string month(int64_t n);
std::pair<int64_t, uint32_t> split_month(std::string_view key);
uint32_t days_in_month(std::string_view key);
// Monday = 0 … Sunday = 6.
uint32_t weekday(int64_t day_number);

extern const char* const WEEKDAYS[7];
extern const char* const MONTHS[12];  // index 0 = January
std::string short_month(uint32_t month);  // "Jan", "May", …

}  // namespace store
