// The usage log's records, their month files, loading with the legacy
// migration, saving and the writers.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/compile.h>

#include "framework/utf8.h"
#include "platform/file_reader.h"
#include "platform/mapped_file.h"
#include "platform/thread_heap.h"
#include "usage/store.h"
#include "usage/store_log.h"

namespace store {

namespace {

// ---------------------------------------------------------------- JSON

void pair_value(json::Writer& w, const Pair& p) {
  char buf[48];  // "[" + 20 digits + "," + 20 digits + "]"
  char* end = fmt::format_to(buf, FMT_COMPILE("[{},{}]"), p.down, p.up);
  w.raw(std::string_view(buf, static_cast<size_t>(end - buf)));
}

void hours_value(json::Writer& w, const Hours& hours) {
  w.begin_array();
  for (const auto& p : hours) pair_value(w, p);
  w.end_array();
}

bool read_pair(json::Reader& r, Pair& p) {
  uint64_t down = 0, up = 0;
  if (!r.read_pair(down, up)) return false;
  p = {down, up};
  return true;
}

bool read_hours(json::Reader& r, Hours& hours) {
  size_t n = 0;
  if (!r.array([&](size_t i) {
        if (i >= hours.size()) return r.fail("expected 24 hours");
        n = i + 1;
        return read_pair(r, hours[i]);
      }))
    return false;
  return n == hours.size() || r.fail("expected 24 hours");
}

// The entries of a map being read gather in a buffer of the reading thread,
// one per type of map (maps of one type never nest), so that each map is
// allocated once, at its size.
template <class Items>
Items& gathered() {
  thread_local Items items;
  items.clear();
  return items;
}

template <class Items>
Items exact(Items& items) {
  return Items(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

// Reads an object into a sorted map; a repeated key makes it invalid.
template <class V, class F>
bool read_map(json::Reader& r, fw::FlatMap<fw::Name, V>& m, F&& read_value) {
  auto& items = gathered<typename fw::FlatMap<fw::Name, V>::Items>();
  if (!r.map([&](std::string_view k) {
        items.emplace_back(fw::Name(k), V{});
        return read_value(items.back().second);
      }))
    return false;
  return m.adopt(exact(items)) || r.fail("duplicate key");
}

// A map of pairs member by member, in any spelling; the keys are copied to
// `texts`, as an escaped key's text lasts only until the next key is read.
bool read_spelled_pairs(json::Reader& r, std::vector<json::Reader::KeyedPair>& members, std::string& texts) {
  auto& ends = gathered<std::vector<size_t>>();
  if (!r.map([&](std::string_view k) {
        texts += k;
        ends.push_back(texts.size());
        members.emplace_back();
        return r.read_pair(members.back().a, members.back().b);
      }))
    return false;
  for (size_t i = 0, start = 0; i < ends.size(); start = ends[i++])
    members[i].key = std::string_view(texts).substr(start, ends[i] - start);
  return true;
}

// An object of pairs as (name, pair) entries in a buffer of the thread, in
// the order written; null when it is invalid. The keys' texts are kept until
// the object is read and then interned as one batch: a busy year has
// millions of hosts.
std::vector<std::pair<fw::Name, Pair>>* read_named_pairs(json::Reader& r) {
  auto& members = gathered<std::vector<json::Reader::KeyedPair>>();
  auto& texts = gathered<std::string>();
  if (!r.compact_pairs(members) && !read_spelled_pairs(r, members, texts)) return nullptr;
  auto& keys = gathered<std::vector<std::string_view>>();
  for (const auto& e : members) keys.push_back(e.key);
  auto& names = gathered<std::vector<fw::Name>>();
  names.resize(keys.size());
  fw::Name::intern(keys, names);
  auto& items = gathered<std::vector<std::pair<fw::Name, Pair>>>();
  for (size_t i = 0; i < members.size(); ++i) items.emplace_back(names[i], Pair{members[i].a, members[i].b});
  return &items;
}

bool read_pairs(json::Reader& r, Pairs& m) {
  auto* items = read_named_pairs(r);
  return items && (m.adopt(exact(*items)) || r.fail("duplicate key"));
}

bool read_host_pairs(json::Reader& r, HostPairs& m) {
  auto* items = read_named_pairs(r);
  return items && (m.adopt(*items) || r.fail("duplicate key"));
}

// {app: [host, …], …}: the hosts of all apps gather in one list.
bool read_guesses(json::Reader& r, Guesses& g) {
  auto& apps = gathered<std::vector<Guesses::Entry>>();
  auto& hosts = gathered<std::vector<fw::Name>>();
  thread_local std::string host;
  if (!r.map([&](std::string_view k) {
        Guesses::Entry e{fw::Name(k), static_cast<uint32_t>(hosts.size())};
        if (!r.array([&](size_t) {
              if (!r.read(host)) return false;
              hosts.emplace_back(host);
              return true;
            }))
          return false;
        e.count = static_cast<uint32_t>(hosts.size() - e.first);
        apps.push_back(e);
        return true;
      }))
    return false;
  return g.adopt(apps, hosts) || r.fail("duplicate key");
}

// Writes days, keeping the JSON form of each name it meets: a month repeats
// each host hundreds of times, and a name's text is escaped and checked once.
class DayWriter {
 public:
  explicit DayWriter(json::Writer& w) : w_(w) {}

  void day(const Day& d) {
    w_.begin_object();
    w_.key("total");
    pair_value(w_, d.total);
    w_.key("hours");
    hours_value(w_, d.hours);
    w_.key("apps");
    pairs(d.apps);
    w_.key("networks");
    map(d.networks, [&](const Hours& h) { hours_value(w_, h); });
    w_.key("net_apps");
    map(d.net_apps, [&](const Pairs& m) { pairs(m); });
    if (!d.hosts.empty()) {
      w_.key("hosts");
      map(d.hosts, [&](const HostPairs& m) { pairs(m); });
    }
    if (!d.blocked.empty()) {
      w_.key("blocked");
      map(d.blocked, [&](uint64_t n) { w_.value(n); });
    }
    if (!d.guessed.empty()) {
      w_.key("guessed");
      map(d.guessed, [&](const Guesses::Hosts& hosts) {
        w_.begin_array();
        for (fw::Name h : hosts) text(h);
        w_.end_array();
      });
    }
    w_.end_object();
  }

  template <class It>
  void days(It first, It last) {
    w_.begin_object();
    for (; first != last; ++first) {
      w_.key(first->first);
      day(first->second);
    }
    w_.end_object();
  }

 private:
  // The quoted text of `name`; null when it is not valid UTF-8, which the
  // writer then reports.
  const std::string* form(fw::Name name) {
    if (name.id() >= forms_.size()) forms_.resize(name.id() + 1);
    std::string& f = forms_[name.id()];
    if (f.empty()) {
      if (!fw::valid_utf8(name.str())) return nullptr;
      json::escape_into(f, name.str());
    }
    return &f;
  }
  void key(fw::Name name) {
    if (const std::string* f = form(name)) {
      w_.raw_key(*f);
    } else {
      w_.key(name);
    }
  }
  void text(fw::Name name) {
    if (const std::string* f = form(name)) {
      w_.raw(*f);
    } else {
      w_.value(std::string_view(name));
    }
  }
  template <class Map, class F>
  void map(const Map& m, F&& value) {
    w_.begin_object();
    for (const auto& [k, v] : m) {
      key(k);
      value(v);
    }
    w_.end_object();
  }
  template <class Map>
  void pairs(const Map& m) {
    map(m, [&](const Pair& p) { pair_value(w_, p); });
  }

  json::Writer& w_;
  std::vector<std::string> forms_;  // by name id; empty until met
};

// Reads the day of date key `k` into `days`; a date key given twice takes
// the later day.
bool read_day(json::Reader& r, Days& days, std::string_view k) {
  auto it = days.find(k);
  if (it == days.end()) it = days.emplace(std::string(k), Day{}).first;
  return read_json(r, it->second);
}

// Reads {date key: Day, …}; `after_day(offset)` is told where the reader
// stands after each day.
template <class F>
bool read_days(json::Reader& r, Days& days, F&& after_day) {
  days.clear();
  return r.map([&](std::string_view k) {
    if (!read_day(r, days, k)) return false;
    after_day(r.offset());
    return true;
  });
}

// ---------------------------------------------------------------- files

std::string join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += name;
  return path;
}

// The files of "usage" with the extension "json", in the order listed.
std::vector<std::string> month_files(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(join(folder, "usage"), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() > 5 && name.ends_with(".json")) out.push_back(it->path().string());
  }
  return out;
}

// A month file's days, or the parser's error.
struct Parsed {
  std::optional<Days> days;
  std::string error;
};

// Parses a month file whole. It is mapped rather than read, and each day's
// bytes are given back once parsed, so that the thread holds about a day of
// text, not a month of megabytes. A file that does not map is read into `spare`.
Parsed parse_month(const std::string& path, std::string& spare) {
  Parsed out;
  std::optional<platform::MappedFile> file = platform::MappedFile::open(path);
  if (!file && !read_bytes_into(path, spare)) return out;
  std::string_view text = file ? file->text() : std::string_view(spare);
  Days days;
  auto parsed = json::parse(text, [&](json::Reader& r) {
    return read_days(r, days, [&](size_t offset) {
      if (file) file->release_before(offset);
    });
  });
  if (parsed) {
    out.days = std::move(days);
  } else {
    out.error = parsed.error().message;
  }
  return out;
}

// The date key spelled as the app writes it: "YYYY-MM-DD".
bool is_date(std::string_view k) {
  auto digit = [&](size_t i) { return k[i] >= '0' && k[i] <= '9'; };
  return k.size() == 10 && k[4] == '-' && k[7] == '-' && digit(0) && digit(1) && digit(2) && digit(3) && digit(5) &&
         digit(6) && digit(8) && digit(9);
}

// The last character before `i` that is not whitespace; npos when none.
size_t back_over_space(std::string_view text, size_t i) {
  while (i-- > 0)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\n' && text[i] != '\r') return i;
  return std::string_view::npos;
}

// Where a day starts after `from`: the `,` at or after `from` that comes
// before a date key holding an object, found without reading what comes
// before; npos when there is none. Inside a day, an app or network named
// like a date looks the same: pieces cut there do not join up, and the
// file is then read whole.
size_t next_day(std::string_view text, size_t from) {
  constexpr size_t npos = std::string_view::npos;
  for (size_t brace = text.find('{', from); brace != npos; brace = text.find('{', brace + 1)) {
    size_t colon = back_over_space(text, brace);
    if (colon == npos || text[colon] != ':') continue;
    size_t quote = back_over_space(text, colon);
    if (quote == npos || text[quote] != '"' || quote < 11 || text[quote - 11] != '"') continue;
    if (!is_date(text.substr(quote - 10, 10))) continue;
    size_t comma = back_over_space(text, quote - 11);
    if (comma != npos && comma >= from && text[comma] == ',') return comma;
  }
  return npos;
}

// A piece of a month file: the days from the `,` before one day (the
// object's start for the first piece) to the `,` before another (the file's
// end for the last), each bound found from an offset the piece is given.
struct Piece {
  Days days;
  // It read well and ended where the next one starts; an empty piece (whose
  // offsets fall in one day) fits.
  bool fits = true;
};

// A thread's buffer for the pieces of files it reads, reused from piece to
// piece; its bytes are not set before a read fills them.
struct Window {
  std::unique_ptr<char[]> bytes;
  size_t capacity = 0;
  size_t held = 0;

  std::string_view text() const { return {bytes.get(), held}; }

  // Adds `file`'s bytes up to `until`, the window holding them from `start`
  // on; false when the file cannot be read or ends early (it changed).
  bool fill(const platform::FileReader& file, size_t start, size_t until) {
    size_t want = until - start;
    if (want > capacity) {
      auto more = std::make_unique_for_overwrite<char[]>(want);
      if (held) std::memcpy(more.get(), bytes.get(), held);
      bytes = std::move(more);
      capacity = want;
    }
    auto got = file.read(start + held, std::span(bytes.get() + held, want - held));
    if (!got) return false;
    held += *got;
    return held == want;
  }
};

// A month file being loaded: read in pieces on any threads, or, when it
// cannot be opened or its pieces do not fit, read whole.
struct Month {
  size_t index = 0;  // in the list of paths
  std::string path;
  std::optional<platform::FileReader> file;
  std::vector<Piece> pieces;
  Parsed whole;

  // The offset that piece `k` starts from: the k-th of equal parts.
  size_t offset(size_t k) const { return file->size() / pieces.size() * k; }

  // Reads piece `k` through `w`: from its offset to the next day's start
  // after the next piece's offset. The window first reads a quarter of a
  // piece past that offset, then on, each time as far again, until it holds
  // that start.
  void read_piece(size_t k, Window& w) {
    constexpr size_t npos = std::string_view::npos;
    bool last = k + 1 == pieces.size();
    size_t size = file->size(), start = offset(k), end = last ? size : offset(k + 1);
    size_t to = npos;
    bool whole = true;
    w.held = 0;
    for (size_t until = std::min(size, end + (end - start) / 4);;
         until = std::min(size, start + 2 * (until - start) + 1)) {
      whole = w.fill(*file, start, until);
      if (!whole || last) break;
      to = next_day(w.text(), end - start);
      if (to != npos || until == size) break;
    }
    std::string_view text = w.text();
    size_t from = k ? next_day(text, 0) : 0;
    Piece& piece = pieces[k];
    if (!whole) {
      piece.fits = false;
    } else if (from != npos && from != to) {
      json::Reader r(text);
      piece.fits = r.map_stretch(from, to, [&](std::string_view key) { return read_day(r, piece.days, key); }) &&
                   r.offset() == std::min(to, text.size());
    }
  }

  // The days of the pieces, later ones winning a day given twice; the file
  // read whole when a piece does not fit (which also gives its error).
  Parsed take(std::string& spare);
};

// Puts `from`'s days into `into`, replacing days of the same key.
void merge_days(Days& into, Days&& from) {
  while (!from.empty()) {
    auto result = into.insert(from.extract(from.begin()));
    if (!result.inserted) result.position->second = std::move(result.node.mapped());
  }
}

Parsed Month::take(std::string& spare) {
  if (pieces.empty()) return std::move(whole);
  if (!std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.fits; })) return parse_month(path, spare);
  Parsed out{Days{}, {}};
  for (Piece& p : pieces) merge_days(*out.days, std::move(p.days));
  return out;
}

// Each loader thread adds about 2 MB to the load's peak (its window of
// text, its heap room, its caches). On eight threads a busy year's load
// still peaks below what the app then holds with its window open.
constexpr unsigned MOST_THREADS = 8;
// A month file is read in pieces of about this many bytes, each on whichever
// thread is free: a year's 12 or 13 files share out evenly over the threads,
// and each thread's window of text stays about a busy day long.
constexpr size_t PIECE = size_t{1} << 18;

// The months of `paths`, each opened and cut into pieces of about `piece`
// bytes, largest file first, so that the last pieces handed out are small.
std::vector<std::unique_ptr<Month>> months_of(const std::vector<std::string>& paths, size_t piece) {
  std::vector<std::unique_ptr<Month>> months;
  for (size_t i = 0; i < paths.size(); ++i) {
    auto m = std::make_unique<Month>();
    m->index = i;
    m->path = paths[i];
    m->file = platform::FileReader::open(m->path);
    if (m->file) m->pieces.resize(std::max<size_t>(1, m->file->size() / piece));
    months.push_back(std::move(m));
  }
  auto bytes = [](const std::unique_ptr<Month>& m) { return m->file ? m->file->size() : 0; };
  std::stable_sort(months.begin(), months.end(), [&](const auto& a, const auto& b) { return bytes(a) > bytes(b); });
  return months;
}

// Reads and parses the files on `threads` threads (0: one per core, at most
// MOST_THREADS), never more than there are pieces; the results keep the
// order of `paths`.
std::vector<Parsed> parse_all(const std::vector<std::string>& paths, size_t threads, size_t piece) {
  std::vector<std::unique_ptr<Month>> months = months_of(paths, piece);
  std::vector<std::pair<Month*, size_t>> work_list;  // (month, piece); no pieces: read whole
  size_t text = 0;
  for (const auto& m : months) {
    if (m->file) text += m->file->size();
    for (size_t k = 0; k < std::max<size_t>(1, m->pieces.size()); ++k) work_list.emplace_back(m.get(), k);
  }
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, MOST_THREADS);
  threads = std::max<size_t>(1, std::min(threads, work_list.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    // A month's days take a little over a quarter of its text's bytes. The
    // room covers most of the thread's share: what a room holds unused adds
    // to the peak of the load.
    platform::HeapRoom room(text / threads / 4);
    Window window;      // reused for each piece this thread reads
    std::string spare;  // and for each file it reads whole
    for (size_t k; (k = next++) < work_list.size();) {
      auto [m, i] = work_list[k];
      if (m->file) {
        m->read_piece(i, window);
      } else {
        m->whole = parse_month(m->path, spare);
      }
    }
  };
  std::vector<std::jthread> helpers;
  try {
    for (size_t k = 1; k < threads; ++k) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Without more threads the calling thread does the rest.
  }
  work();
  helpers.clear();  // joins: every piece is read before the results are handed over
  std::vector<Parsed> out(paths.size());
  std::string spare;
  for (auto& m : months) out[m->index] = m->take(spare);
  return out;
}

// The month key of a date key; none for a key too short, or one that would
// name a file outside "usage".
std::optional<std::string_view> month_of(std::string_view key) {
  if (key.size() < 7) return std::nullopt;
  std::string_view m = key.substr(0, 7);
  if (m.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) return std::nullopt;
  return m;
}

// Roughly the bytes of the days as JSON: a fixed part per day and a pair per
// entry. A month of busy days runs to megabytes.
template <class Range>
size_t size_hint(const Range& days) {
  size_t entries = 0;
  for (const auto& [key, d] : days) {
    entries += 30 + d.apps.size() + d.networks.size() * 24 + d.blocked.size();
    for (const auto& [net, pairs] : d.net_apps) entries += 1 + pairs.size();
    for (const auto& [app, pairs] : d.hosts) entries += 1 + pairs.size();
    for (const auto& [app, set] : d.guessed) entries += 1 + set.size();
  }
  return entries * 40;
}

}  // namespace

void write_json(json::Writer& w, const Day& d) { DayWriter(w).day(d); }

bool read_json(json::Reader& r, Day& d) {
  d = Day{};
  bool total = false, apps = false;
  if (!r.object([&](std::string_view k) {
        if (k == "total") {
          total = true;
          return read_pair(r, d.total);
        }
        if (k == "hours") return read_hours(r, d.hours);
        if (k == "apps") {
          apps = true;
          return read_pairs(r, d.apps);
        }
        if (k == "networks") return read_map(r, d.networks, [&](Hours& h) { return read_hours(r, h); });
        if (k == "net_apps") return read_map(r, d.net_apps, [&](Pairs& m) { return read_pairs(r, m); });
        if (k == "hosts") return read_map(r, d.hosts, [&](HostPairs& m) { return read_host_pairs(r, m); });
        if (k == "blocked") return read_map(r, d.blocked, [&](uint64_t& n) { return r.read(n); });
        if (k == "guessed") return read_guesses(r, d.guessed);
        return r.skip();
      }))
    return false;
  if (!total) return r.fail("a day without \"total\"");
  if (!apps) return r.fail("a day without \"apps\"");
  return true;
}

void write_json(json::Writer& w, const Days& days) { DayWriter(w).days(days.begin(), days.end()); }

bool read_json(json::Reader& r, Days& days) { return read_days(r, days, [](size_t) {}); }

// ---------------------------------------------------------------- the log

Log Log::load() { return load_in(file("")); }

Log Log::load_in(const std::string& folder, size_t threads, size_t piece) {
  Log log;
  std::string legacy = join(folder, "usage.json");
  if (auto days = read<Days>(legacy)) {
    for (const auto& [key, day] : *days)
      if (auto m = month_of(key)) log.dirty.emplace(*m);
    log.days = std::move(*days);
  }
  auto paths = month_files(folder);
  auto parsed = parse_all(paths, threads, piece ? piece : PIECE);
  for (size_t i = 0; i < paths.size(); ++i) {
    if (parsed[i].days) {
      merge_days(log.days, std::move(*parsed[i].days));
    } else if (!parsed[i].error.empty()) {
      set_aside(paths[i], parsed[i].error);
    }
  }
  if (!log.dirty.empty()) {
    log.save_in(folder);
    if (log.dirty.empty()) std::rename(legacy.c_str(), with_extension(legacy, "json.old").c_str());
  }
  return log;
}

void Log::save_in(const std::string& folder) {
  auto months = std::exchange(dirty, {});
  std::string usage = join(folder, "usage");
  for (const auto& month : months) {
    auto stretch = days_in(month);
    json::Writer w;
    w.reserve(size_hint(stretch));
    DayWriter(w).days(stretch.begin(), stretch.end());
    if (!write_document(join(usage, month + ".json"), w.take())) dirty.insert(month);
  }
}

std::pair<Day&, uint32_t> Log::today_mut() {
  auto [key, hour] = now();
  if (auto m = month_of(key)) dirty.emplace(*m);
  auto it = days.find(key);
  if (it == days.end()) it = days.emplace(std::move(key), Day{}).first;
  return {it->second, hour};
}

void Log::add_total(uint64_t down, uint64_t up, const std::optional<std::string>& network) {
  auto [day, hour] = today_mut();
  Pair p{down, up};
  day.total += p;
  day.hours[hour] += p;
  if (network) day.networks[*network][hour] += p;
}

void Log::add_apps(AppDeltas deltas, const std::optional<std::string>& network) {
  auto [day, hour] = today_mut();
  for (const auto& [app, p] : deltas) {
    if (network) day.net_apps[*network][app] += p;
    day.apps[app] += p;
  }
}

void Log::add_hosts(HostDeltas deltas, bool guessed) {
  auto [day, hour] = today_mut();
  for (const auto& [key, p] : deltas) {
    const auto& [app, host] = key;
    HostPairs& counted = day.hosts[app];
    if (guessed) {
      // A host already counted today, guessed or reported, keeps its mark as it is.
      if (!counted.contains(host) && !net::parse_ip(host)) day.guessed.insert(fw::Name(app), fw::Name(host));
    } else {
      day.guessed.erase(fw::Name(app), fw::Name(host));
    }
    counted[host] += p;
  }
}

void Log::add_blocked(std::string_view app, uint64_t n) {
  auto [day, hour] = today_mut();
  day.blocked[app] += n;
}

// ---------------------------------------------------------------- the mark

void write_json(json::Writer& w, const Mark& m) {
  w.begin_object();
  w.field("boot", m.boot);
  w.key("counters");
  pair_value(w, m.counters);
  if (m.boot_id) w.field("boot_id", *m.boot_id);
  w.end_object();
}

bool read_json(json::Reader& r, Mark& m) {
  bool boot = false, counters = false;
  if (!r.object([&](std::string_view k) {
        if (k == "boot") {
          boot = true;
          return r.read(m.boot);
        }
        if (k == "counters") {
          counters = true;
          return read_pair(r, m.counters);
        }
        if (k == "boot_id") return r.read(m.boot_id);
        return r.skip();
      }))
    return false;
  return (boot && counters) || r.fail("a mark needs \"boot\" and \"counters\"");
}

bool Mark::same_boot(const Boot& b) const { return boot_id && b.id ? *boot_id == *b.id : boot == b.time; }

std::optional<Mark> Mark::load() { return read<Mark>(file("mark.json")); }

void Mark::save() const { store::save(file("mark.json"), *this); }

}  // namespace store
