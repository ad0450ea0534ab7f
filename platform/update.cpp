/*
 * Decides whether the update endpoint offers a newer release and fetches and verifies it. `check`
 * gets the manifest (capped at 1 MiB), `parse_manifest` picks the entry for the target, and
 * `compare_versions` keeps it only when it is newer than the running version. `download` holds the
 * archive in memory, and `verify` passes it to the update tool through `run_tool`. Versions are
 * parsed into three core numbers plus pre-release identifiers and ordered field by field.
 */
#include "platform/update.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <iterator>
#include <vector>

#include "framework/json.h"
#include "platform/process.h"
#include "platform/update_fetch.h"

namespace update {

namespace {

// Its `pre` views point into the string given to `parse_version`, so a Version is valid only while
// that string lives.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;  // dot-separated pre-release identifiers
};

// Accepts only a whole run of decimal digits with no leading zero: "0" and "12" pass, while "07",
// "12a" and values past uint64 fail.
bool number(std::string_view s, uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Always yields at least one piece and keeps empty ones, so "1..2" gives "1", "", "2". Those empty
// pieces are then rejected by `number` or `identifier`.
std::vector<std::string_view> split(std::string_view s, char c) {
  std::vector<std::string_view> out;
  for (size_t start = 0;;) {
    size_t at = s.find(c, start);
    out.push_back(s.substr(start, at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

bool identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum((unsigned char)c) || c == '-'; });
}

// For example, "v1.2.3-rc.1+b.5" drops the "v", then everything from "+", then splits at the first
// dash into core "1.2.3" and pre {"rc", "1"}. Later dashes stay inside identifiers, so "-a-b"
// gives {"a-b"}.
std::optional<Version> parse_version(std::string_view s) {
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  s = s.substr(0, s.find('+'));
  Version v;
  size_t dash = s.find('-');
  if (dash != std::string_view::npos) {
    v.pre = split(s.substr(dash + 1), '.');
    if (!std::all_of(v.pre.begin(), v.pre.end(), identifier)) return std::nullopt;
    s = s.substr(0, dash);
  }
  auto core = split(s, '.');
  if (core.size() != 3 || !number(core[0], v.major) || !number(core[1], v.minor) || !number(core[2], v.patch))
    return std::nullopt;
  return v;
}

// Pre-release identifiers: numbers below words, numbers by value, words by bytes.
int compare_identifier(std::string_view a, std::string_view b) {
  // "01" is not a number to `number`, so it is compared as a word.
  uint64_t x = 0, y = 0;
  bool na = number(a, x), nb = number(b, y);
  if (na && nb) return x < y ? -1 : x > y;
  if (na != nb) return na ? -1 : 1;
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (auto [p, q] : {std::pair{x->major, y->major}, {x->minor, y->minor}, {x->patch, y->patch}})
    if (p != q) return p < q ? -1 : 1;
  // A release without pre-release identifiers ranks above one with them: "1.0.0" against
  // "1.0.0-rc.1" gives 1 - 0 = 1, and two plain versions give 0.
  if (x->pre.empty() || y->pre.empty()) return int(x->pre.empty()) - int(y->pre.empty());
  for (size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i)
    if (int c = compare_identifier(x->pre[i], y->pre[i])) return c;
  // With an equal common prefix, the longer list is greater: "1.0.0-a" < "1.0.0-a.1".
  return x->pre.size() < y->pre.size() ? -1 : x->pre.size() > y->pre.size();
}

namespace {

// The fields a release entry may carry, at the top level or per platform.
bool read_entry_field(json::Reader& r, std::string_view key, Release& out) {
  if (key == "url") return r.read(out.url);
  if (key == "signature") return r.read(out.signature);
  if (key == "format") return r.read(out.format);
  // Unknown keys are skipped, so extra fields do not fail the parse.
  return r.skip();
}

// Takes a copy so it can lowercase it: "NSIS" and "AppImage" are accepted.
bool known_format(std::string format) {
  std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::tolower(c); });
  return format == "nsis" || format == "wix" || format == "appimage" || format == "app";
}

}  // namespace

fw::Result<Release> parse_manifest(std::string_view text, std::string_view target) {
  Release top, platform;
  bool has_platforms = false, has_target = false;
  auto parsed = json::parse(text, [&](json::Reader& r) {
    return r.object([&](std::string_view key) {
      if (key == "version" || key == "name") return r.read(top.version);
      if (key == "notes") return r.read(top.notes);
      if (key == "pub_date") return r.read(top.pub_date);
      if (key != "platforms") return read_entry_field(r, key, top);
      has_platforms = true;
      return r.map([&](std::string_view name) {
        // Entries for other platforms are skipped unread.
        if (name != target) return r.skip();
        has_target = true;
        return r.object([&](std::string_view field) { return read_entry_field(r, field, platform); });
      });
    });
  });
  if (!parsed) return fw::err("failed to deserialize update response: " + parsed.error().message);
  if (top.version.empty()) return fw::err("failed to deserialize update response: missing field `version`");
  if (!parse_version(top.version)) return fw::err("failed to deserialize update response: invalid version " + top.version);
  // When a `platforms` map exists, the top-level url, signature and format are dropped for the
  // target's entry. Only version, notes and date carry over from the top.
  if (has_platforms) {
    if (!has_target) return fw::err("the platform `" + std::string(target) + "` was not found on the response `platforms` object");
    platform.version = top.version;
    platform.notes = top.notes;
    platform.pub_date = top.pub_date;
    top = std::move(platform);
  }
  // After that choice, each of url, signature and format must be non-empty.
  for (auto [name, value] : {std::pair{"url", &top.url}, {"signature", &top.signature}, {"format", &top.format}})
    if (value->empty()) return fw::err(std::string("the release has no `") + name + "` for " + std::string(target));
  if (!known_format(top.format)) return fw::err("unknown update format " + top.format);
  return top;
}

fw::Result<std::optional<Release>> check(const Config& c) {
  auto got = fetch::get(c.endpoint, "application/json", c.timeout_seconds, size_t{1} << 20);
  if (!got) return fw::err("Could not fetch a valid release JSON from the remote");
  // 204 means there is no release to offer.
  if (got->status == 204) return std::optional<Release>();
  if (got->status < 200 || got->status > 299) return fw::err("update endpoint did not respond with a successful status code");
  auto release = parse_manifest(got->body, c.target);
  if (!release) return release.error();
  // An unparsable version on either side counts as equal, so no release is offered. For example, a
  // running version "dev" never sees an update.
  if (compare_versions(release->version, c.version).value_or(0) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(*release));
}

fw::Result<std::string> download(const Config& c, const Release& r) {
  // The body is capped at `max_archive` and kept in memory.
  auto got = fetch::get(r.url, "application/octet-stream", c.timeout_seconds, c.max_archive);
  if (!got) return got.error();
  if (got->status < 200 || got->status > 299) return fw::err("Download request failed with status: " + std::to_string(got->status));
  return std::move(got->body);
}

fw::Result<void> verify(const Config& c, const Release& r, const std::string& archive) {
  // The archive goes on the tool's standard input, with the signature and key as arguments.
  return run_tool(c.tool, {"verify", r.signature, c.pubkey}, archive);
}

fw::Result<void> run_tool(const std::string& tool, std::vector<std::string> args, std::string input) {
  platform::ProcessRequest request;
  request.argv = {tool};
  request.argv.insert(request.argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  request.input = std::move(input);
  // An archive of the largest size unpacks in well under this.
  request.timeout = std::chrono::minutes(10);
  auto ran = platform::runner().run(request);
  if (!ran) return fw::err("the update tool could not start: " + ran.error().message);
  if (ran->success()) return {};
  // Only the first line of the tool's standard error becomes the reason.
  std::string reason = ran->err.substr(0, ran->err.find('\n'));
  return fw::err(reason.empty() ? "the update tool failed" : reason);
}

}  // namespace update
