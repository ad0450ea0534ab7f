#include "usage/hosts.h"

#include <unicode/ucasemap.h>
#include <unicode/uidna.h>
#include <unicode/ustring.h>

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

// An ICU service, opened once. Its functions take it const: threads share it.
template <class T>
using Icu = std::unique_ptr<T, void (*)(T*)>;

// Full Unicode lower-casing (ICU's root locale); none when ICU fails.
std::optional<std::string> lower_unicode(std::string_view s) {
  static const Icu<UCaseMap> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    return Icu<UCaseMap>(U_SUCCESS(status) ? m : nullptr, ucasemap_close);
  }();
  if (!map) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  std::string buf(s.size() * 3 + 4, '\0');
  int32_t n = ucasemap_utf8ToLower(map.get(), buf.data(), static_cast<int32_t>(buf.size()), s.data(),
                                   static_cast<int32_t>(s.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

// The form a name has in DNS (UTS #46 ToASCII, non-transitional: A-labels);
// none for an ASCII name, which is that form already, and for one that does
// not convert (a name over 253 bytes among them). No BiDi or joiner checks:
// they judge whether a name may be registered and leave its form alone, and
// a listed name is matched as listed (they would also cost a third more).
std::optional<std::string> a_label(std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::nullopt;
  static const Icu<UIDNA> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return Icu<UIDNA>(U_SUCCESS(status) ? u : nullptr, uidna_close);
  }();
  constexpr int32_t CAP = 256;
  UChar wide[CAP], ascii[CAP];
  int32_t size = 0;
  UErrorCode status = U_ZERO_ERROR;
  // The UTF-16 call on stack buffers: ICU's UTF-8 one allocates for every name.
  u_strFromUTF8(wide, CAP, &size, name.data(), static_cast<int32_t>(name.size()), &status);
  if (!idna || U_FAILURE(status) || size >= CAP) return std::nullopt;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII(idna.get(), wide, size, ascii, CAP, &info, &status);
  if (U_FAILURE(status) || info.errors != 0 || n >= CAP) return std::nullopt;
  return std::string(ascii, ascii + n);
}

// Adds a listed name lower-cased and, where it is not ASCII, in its DNS form
// as well: names reach us from the network in that form.
void add_name(TextSet& set, std::string_view name) {
  std::string out(name);
  unsigned char bits = 0;  // any byte over 0x7f: not ASCII
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    bits |= u;
    c = static_cast<char>(u + (static_cast<unsigned char>(u - 'A') < 26 ? 'a' - 'A' : 0));
  }
  if (bits < 0x80) {
    set.insert(std::move(out));
    return;
  }
  if (auto lowered = lower_unicode(name)) out = std::move(*lowered);
  if (auto dns = a_label(out)) set.insert(std::move(*dns));
  set.insert(std::move(out));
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
  // Most lines are plain rules: sized once, the set is never rehashed.
  out.rules.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || line.starts_with("//")) continue;
    if (line.starts_with('!')) {
      add_name(out.exceptions, line.substr(1));
    } else if (line.starts_with("*.")) {
      add_name(out.wildcards, line.substr(2));
    } else {
      add_name(out.rules, line);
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
    // Hosts arrive in DNS form; an entry the file writes in that form wins.
    if (auto dns = a_label(domain)) out.map.try_emplace(std::move(*dns), t->second.name, category);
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
