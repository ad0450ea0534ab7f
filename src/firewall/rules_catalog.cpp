// The catalog mirror: the block-list catalog, the graylist and the two data
// files of the host naming tables, refreshed about once a day.
#include "usage/hosts.h"
#include "platform/clock.h"
#include "firewall/rules.h"

namespace rules {

namespace {

// A string member; anything else reads as none.
bool read_text(json::Reader& r, std::optional<std::string>& out) {
  out.reset();
  if (r.peek() != '"') return r.skip();
  out.emplace();
  return r.read(*out);
}

// "contentURL": an http(s) string, or the first such string of an array.
bool read_url(json::Reader& r, std::optional<std::string>& out) {
  out.reset();
  auto take = [&] {
    std::optional<std::string> s;
    if (!read_text(r, s)) return false;
    if (!out && s && is_http(*s)) out = std::move(s);
    return true;
  };
  if (r.peek() == '[') return r.array([&](size_t) { return take(); });
  return take();
}

// One catalog entry; `out` is set when it is a usable block list.
bool read_asset(json::Reader& r, std::optional<Preset>& out) {
  std::optional<std::string> content, url, title, group;
  bool read = r.map([&](std::string_view k) {
    if (k == "content") return read_text(r, content);
    if (k == "contentURL") return read_url(r, url);
    if (k == "title") return read_text(r, title);
    if (k == "group") return read_text(r, group);
    return r.skip();
  });
  if (read && content == "filters" && url && title) out = Preset{*title, *url, group.value_or("")};
  return read;
}

std::string document(const std::string& base, const char* name) {
  return base.ends_with('/') ? base + name : base + "/" + name;
}

void take_mirror(fw::App& app, Mirror mirror) {
  int64_t now = platform::clock().wall();
  bool removed = false;
  edit_quietly(app, [&](Firewall& fw) {
    removed = fw.take_mirror(std::move(mirror.presets), std::move(mirror.gray), now);
  });
  push_unless_held(app);
  if (removed) fetch_lists(app);
}

}  // namespace

std::vector<Preset> parse_assets(std::string_view text) {
  std::vector<Preset> presets;
  auto parsed = json::parse(text, [&](json::Reader& r) {
    return r.map([&](std::string_view) {
      if (r.peek() != '{') return r.skip();
      std::optional<Preset> preset;
      if (!read_asset(r, preset)) return false;
      if (preset) presets.push_back(std::move(*preset));
      return true;
    });
  });
  if (!parsed) return {};
  return presets;
}

fw::Result<Mirror> download_mirror(const std::string& base) {
  const fw::Error unreachable{"it could not be downloaded; check the network connection"};
  const fw::Error invalid{"the server sent files that are not a block-list catalog"};
  auto assets = fetch(document(base, "assets.json"));
  if (!assets) return unreachable;
  std::vector<Preset> presets = parse_assets(*assets);
  auto lulu = fetch(document(base, "lulu.json"));
  if (!lulu) return unreachable;
  auto gray = parse_lulu(*lulu);
  if (!gray) return invalid;
  auto suffixes = fetch(document(base, "public_suffix_list.dat"));
  if (!suffixes) return unreachable;
  auto trackers = fetch(document(base, "trackers.json"));
  if (!trackers) return unreachable;
  hosts::Suffixes suffix_table = hosts::Suffixes::parse(*suffixes);
  auto tracker_table = hosts::Trackers::parse(*trackers);
  // A suffix list without a rule (an error page, a truncated file) would
  // leave every name to the fallback rule: keep the tables and files we have.
  if (!tracker_table || suffix_table.rules.empty() || presets.empty()) return invalid;
  // Each through a temporary file and a rename, so a reader never sees half a file.
  store::write_bytes(store::file("public_suffix_list.dat"), *suffixes);
  store::write_bytes(store::file("trackers.json"), *trackers);
  hosts::set(std::move(suffix_table), std::move(*tracker_table));
  return Mirror{std::move(presets), std::move(*gray)};
}

void fetch_catalog(fw::App& app, const std::string& base) {
  app.update_global<Firewall>([](Firewall& fw, fw::App&) {
    fw.catalog_tried = platform::clock().wall();
    fw.catalog_problem.clear();
  });
  app.spawn([base] { return download_mirror(base); },
            [](fw::Result<Mirror> mirror, fw::App& a) {
              if (mirror) return take_mirror(a, std::move(*mirror));
              a.update_global<Firewall>(
                  [&](Firewall& fw, fw::App&) { fw.catalog_problem = mirror.error().message; });
            });
}

void refresh_downloads(fw::App& app, const std::string& base) {
  int64_t now = platform::clock().wall();
  const Firewall& fw = app.global<Firewall>();
  bool catalog = fw.catalog_due(now);
  bool lists = fw.lists_due(now);
  if (catalog) fetch_catalog(app, base);
  if (lists) fetch_lists(app);
}

}  // namespace rules
