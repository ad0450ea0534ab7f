#include "usage/hosts.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <shared_mutex>

#include "framework/json.h"
#include "framework/utf8.h"
#include "usage/store.h"

namespace hosts {
namespace {

// A table shared with worker threads: readers hold the read lock for a whole
// lookup; the writer swaps the value under the write lock.
template <class T>
struct Shared {
  std::shared_mutex m;
  std::optional<T> value;
};

Shared<Suffixes>& SUFFIXES() {
  static Shared<Suffixes> s;
  return s;
}

Shared<Trackers>& TRACKERS() {
  static Shared<Trackers> s;
  return s;
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Full Unicode lower-casing (ICU's root locale).
std::string lower(std::string_view s) {
  bool ascii = true;
  std::string out(s);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  if (ascii) return out;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &status), ucasemap_close);
  if (U_FAILURE(status)) return out;
  std::string buf(s.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), buf.data(), static_cast<int32_t>(buf.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return out;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

struct Tracker {
  std::string name;
  std::optional<uint32_t> category;
};

bool read_tracker(json::Reader& in, Tracker& t) {
  bool named = false;
  bool ok = in.object([&](std::string_view key) {
    if (key == "name") return named = in.read(t.name);
    if (key == "categoryId") return in.read(t.category);
    return in.skip();
  });
  return ok && (named || in.fail("tracker without \"name\""));
}

// Reads an object of string values into `out`.
template <class Map>
bool read_texts(json::Reader& in, Map& out) {
  return in.map([&](std::string_view key) {
    std::string k(key), v;
    if (!in.read(v)) return false;
    out.insert_or_assign(std::move(k), std::move(v));
    return true;
  });
}

struct Db {
  std::unordered_map<std::string, Tracker> trackers;
  std::unordered_map<std::string, std::string> domains;
  std::unordered_map<std::string, std::string> categories;
};

bool read_db(json::Reader& in, Db& db) {
  int found = 0;
  bool ok = in.object([&](std::string_view key) {
    if (key == "trackers") {
      ++found;
      return in.map([&](std::string_view k) {
        std::string name(k);
        Tracker t;
        if (!read_tracker(in, t)) return false;
        db.trackers.insert_or_assign(std::move(name), std::move(t));
        return true;
      });
    }
    if (key == "trackerDomains") return ++found, read_texts(in, db.domains);
    if (key == "categories") return ++found, read_texts(in, db.categories);
    return in.skip();
  });
  return ok && (found == 3 || in.fail("missing member"));
}

}  // namespace

Suffixes Suffixes::parse(std::string_view text) {
  Suffixes out;
  text = text.substr(0, text.find("===END ICANN DOMAINS==="));
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.starts_with("//")) continue;
    std::string rule = lower(line);
    if (rule.starts_with('!')) {
      out.exceptions.insert(rule.substr(1));
    } else if (rule.starts_with("*.")) {
      out.wildcards.insert(rule.substr(2));
    } else {
      out.rules.insert(std::move(rule));
    }
  }
  return out;
}

std::optional<Trackers> Trackers::parse(std::string_view text) {
  Db db;
  if (!json::parse(text, [&](json::Reader& in) { return read_db(in, db); })) return std::nullopt;
  Trackers out;
  for (auto& [domain, key] : db.domains) {
    auto t = db.trackers.find(key);
    if (t == db.trackers.end()) continue;
    std::string category;
    if (t->second.category) {
      auto c = db.categories.find(std::to_string(*t->second.category));
      if (c != db.categories.end()) {
        category = c->second;
        std::replace(category.begin(), category.end(), '_', ' ');
      }
    }
    out.map.insert_or_assign(domain, std::pair{t->second.name, std::move(category)});
  }
  if (out.map.empty()) return std::nullopt;
  return out;
}

void set(Suffixes suffixes, Trackers trackers) {
  {
    std::unique_lock lock(SUFFIXES().m);
    SUFFIXES().value = std::move(suffixes);
  }
  std::unique_lock lock(TRACKERS().m);
  TRACKERS().value = std::move(trackers);
}

void load() {
  auto list = store::read_text(store::file("public_suffix_list.dat"));
  if (!list || !fw::valid_utf8(*list)) return;
  auto db = store::read_text(store::file("trackers.json"));
  if (!db) return;
  auto trackers = Trackers::parse(*db);
  if (!trackers) return;
  set(Suffixes::parse(*list), std::move(*trackers));
}

std::string domain(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  std::string s(host);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';

  std::string_view candidate = std::string_view(s).substr(0, s.find('%'));
  if (auto ip = net::parse_ipv4(candidate)) return net::is_local(*ip) ? "Local network" : std::string(candidate);
  if (auto ip = net::parse_ipv6(candidate)) return net::is_local(*ip) ? "Local network" : std::string(candidate);

  // Where each label begins; empty labels count. Reused per thread.
  thread_local std::vector<size_t> starts;
  starts.assign(1, 0);
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '.') starts.push_back(i + 1);
  const size_t n = starts.size();
  auto label_size = [&](size_t i) { return (i + 1 < n ? starts[i + 1] - 1 : s.size()) - starts[i]; };
  auto from = [&](size_t i) { return std::string_view(s).substr(starts[i]); };

  size_t keep = 2;
  std::shared_lock lock(SUFFIXES().m);
  if (const auto& table = SUFFIXES().value; !table) {
    if (n >= 3 && label_size(n - 1) == 2 && label_size(n - 2) <= 3) keep = 3;
  } else {
    for (size_t i = 0; i < n; ++i) {
      if (table->exceptions.contains(from(i))) {
        keep = n - i;
        break;
      }
      if (table->rules.contains(from(i)) || (i + 1 < n && table->wildcards.contains(from(i + 1)))) {
        keep = n - i + 1;
        break;
      }
    }
  }
  lock.unlock();
  return keep >= n ? s : s.substr(starts[n - keep]);
}

std::optional<std::string> company(std::string_view text) {
  std::shared_lock lock(TRACKERS().m);
  const auto& table = TRACKERS().value;
  if (!table) return std::nullopt;
  for (;;) {
    if (auto it = table->map.find(text); it != table->map.end()) {
      const auto& [name, category] = it->second;
      return category.empty() ? name : name + " · " + category;
    }
    size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace hosts
