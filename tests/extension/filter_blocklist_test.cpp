// The block list's store: names kept back to front and front-coded in sorted
// buckets, found through a hash of the whole name. What such a store can get
// wrong: a name that ends another, or that another ends, taken for it; byte
// order above ASCII; bucket and chunk boundaries; repeats across chunks;
// lists swapped while flows are decided; and a stored file not as written.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "extension/blocklist_decoder.h"
#include "extension/front_coding.h"
#include "extension/rules.h"
#include "tests/extension/filter_fixture.h"

using namespace PurlowFilter;

namespace {

std::string json_of(const std::vector<std::string>& names) {
  return nlohmann::json(names).dump();
}

Blocklist list_of(const std::vector<std::string>& names) {
  auto b = Blocklist::decode(json_of(names));
  EXPECT_TRUE(b);
  return b ? std::move(*b) : Blocklist{};
}

// Names that sort next to each other back to front, and share long tails.
std::vector<std::string> neighbours() {
  return {"example.com", "a.example.com", "ba.example.com", "b.a.example.com", "xample.com", "com", "m",
          "ample.org",   "example.org.",  "Example.net",    "example.net",     "é.example",  "z.example",
          "\x7f.example", "ads.co",       "ads.co.uk"};
}

// The names, each back to front, in byte order and front-coded, as a bucket
// holds them; and the names in that order.
struct Stream {
  std::string data;
  std::vector<std::string> in_order;
};
Stream stream_of(const std::set<std::string>& names) {
  std::set<std::string> reversed;
  for (const std::string& n : names) reversed.insert(std::string(n.rbegin(), n.rend()));
  Stream out;
  std::string previous;
  for (const std::string& r : reversed) {
    front::put(out.data, front::shared_prefix(previous, r), r);
    previous = r;
    out.in_order.emplace_back(r.rbegin(), r.rend());
  }
  return out;
}

// The walk asked for `name` from a copy on the heap at its exact size, so
// that a read past either end is caught.
// The names a whole-text parser reads from `text`, or none when it refuses
// it as a block list. That parser takes a raw NUL byte for the end of the
// text; a pushed list has no such end, and is refused.
std::optional<std::set<std::string>> names_in(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::set<std::string> names;
  for (const auto& n : doc) {
    if (!n.is_string()) return std::nullopt;
    names.insert(n.get<std::string>());
  }
  return names;
}

// `text` fed to a decoder in pieces that end at `cuts`.
std::optional<Blocklist> decoded_in_pieces(std::string_view text, const std::vector<size_t>& cuts) {
  BlocklistDecoder decoder;
  size_t from = 0;
  for (size_t cut : cuts) {
    decoder.feed(text.substr(from, cut - from));
    from = cut;
  }
  decoder.feed(text.substr(from));
  auto runs = decoder.finish();
  if (!runs) return std::nullopt;
  return Blocklist::unstored(std::move(*runs));
}

bool walk_finds(const Stream& s, const std::string& name, size_t entries = SIZE_MAX) {
  auto own = std::make_unique<char[]>(name.size());
  std::copy(name.begin(), name.end(), own.get());
  return front::holds_reversed(s.data, {own.get(), name.size()}, entries);
}

}  // namespace

// A bucket is searched by its hash alone, so a walk that answers yes for a
// name it does not hold would block that name whenever the hashes meet. Every
// set of names up to three bytes long over {a, b, é's first byte} in some
// hundreds of draws, asked for every such name.
TEST(BlocklistStore, AWalkOverFrontCodedNamesFindsExactlyTheNamesHeld) {
  std::vector<std::string> universe = {""};
  for (size_t from = 0; universe.back().size() < 3; ++from)
    for (const char* c : {"a", "b", "\xc3"}) universe.push_back(universe[from] + c);
  std::mt19937 rng(5);
  for (int draw = 0; draw < 400; ++draw) {
    std::set<std::string> held;
    for (const std::string& n : universe)
      if (rng() % (draw % 5 + 2) == 0) held.insert(n);
    Stream stream = stream_of(held);
    // A walk told to stop after some entries finds only the names among them.
    size_t entries = rng() % (held.size() + 1);
    std::set<std::string> first(stream.in_order.begin(), stream.in_order.begin() + static_cast<ptrdiff_t>(entries));
    for (const std::string& n : universe) {
      ASSERT_EQ(walk_finds(stream, n), held.contains(n)) << "draw " << draw << ": " << n;
      ASSERT_EQ(walk_finds(stream, n, entries), first.contains(n)) << "draw " << draw << ", first " << entries << ": " << n;
    }
  }
}

// Names of up to three words' length, each differing from the others in one
// byte, above or below: the walk compares a word at a time where it can, and
// must find where two names part to the byte and which of them sorts first.
TEST(BlocklistStore, AWalkFindsWhereLongNamesPartToTheByte) {
  for (size_t length = 1; length <= 25; ++length) {
    std::string base(length, 'm');
    std::vector<std::string> asked = {base, base + "m", "a" + base, base.substr(1)};
    for (size_t i = 0; i < length; ++i)
      for (char c : {'a', 'z'}) {
        asked.push_back(base);
        asked.back()[i] = c;
      }
    for (int pick = 0; pick < 3; ++pick) {
      std::set<std::string> held;
      for (size_t i = 0; i < asked.size(); ++i)
        if (i % 3 != static_cast<size_t>(pick)) held.insert(asked[i]);
      Stream stream = stream_of(held);
      for (const std::string& n : asked) ASSERT_EQ(walk_finds(stream, n), held.contains(n)) << length << ": " << n;
    }
  }
}

TEST(BlocklistStore, ExactNamesOnlyAtEveryLabelAndByteBoundary) {
  Blocklist b = list_of(neighbours());
  EXPECT_EQ(b.size(), neighbours().size());
  struct Row {
    const char* name;
    bool listed;
  } rows[] = {
      {"example.com", true},    {"a.example.com", true},  {"ba.example.com", true}, {"b.a.example.com", true},
      {"xample.com", true},     {"com", true},            {"m", true},              {"ample.org", true},
      {"example.org.", true},   {"Example.net", true},    {"example.net", true},    {"é.example", true},
      {"\x7f.example", true},   {"ads.co.uk", true},      {"ample.com", false},     {"mple.com", false},
      {"e.com", false},         {".com", false},          {"om", false},            {"", false},
      {"cexample.com", false},  {"aa.example.com", false}, {"b.example.com", false}, {"a.a.example.com", false},
      {"example.org", false},   {"example.com.", false},  {"xample.org.", false},   {"EXAMPLE.NET", false},
      {"example.Net", false},   {"e.example", false},     {"\x80.example", false},  {"ads.co.u", false},
      {"ds.co", false},         {"example.comm", false},  {"mm", false},            {"www.example.com", false},
  };
  for (const Row& r : rows) EXPECT_EQ(b.contains(r.name), r.listed) << r.name;
}

// The caller widens a host to its parent domains and asks for each: only a
// listed name at a label boundary answers.
TEST(BlocklistStore, ParentDomainsAnswerOnlyAtLabelBoundaries) {
  Blocklist b = list_of({"example.com", "ads.tracker.net"});
  struct Row {
    const char* host;
    size_t hits;
  } rows[] = {{"www.example.com", 1},       {"a.b.example.com", 1}, {"www.ample.com", 0},
              {"wexample.com", 0},          {"x.ads.tracker.net", 1}, {"bads.tracker.net", 0},
              {"ads.tracker.net.evil", 0},  {"tracker.net", 0},      {"example.com.", 0}};
  for (const Row& r : rows) {
    size_t hits = 0;
    for (std::string_view s : suffixes(r.host)) hits += b.contains(s);
    EXPECT_EQ(hits, r.hits) << r.host;
  }
}

TEST(BlocklistStore, EmptyListsAndTheEmptyName) {
  for (const char* text : {"[]", " [ ] "}) {
    auto b = Blocklist::decode(text);
    ASSERT_TRUE(b) << text;
    EXPECT_EQ(b->size(), 0u);
    EXPECT_FALSE(b->contains(""));
    EXPECT_FALSE(b->contains("a"));
  }
  Blocklist only_empty = list_of({"", "", ""});
  EXPECT_EQ(only_empty.size(), 1u);
  EXPECT_TRUE(only_empty.contains(""));
  EXPECT_FALSE(only_empty.contains("a"));
  Blocklist with_empty = list_of({"b", "", "a"});
  EXPECT_EQ(with_empty.size(), 3u);
  for (const char* name : {"", "a", "b"}) EXPECT_TRUE(with_empty.contains(name)) << name;
  EXPECT_FALSE(with_empty.contains("ab"));
}

// Names asked for together, in groups of every size up to several times what
// the store fetches at once, listed ones anywhere in them or nowhere: the
// answer is whether any one of them alone is listed.
TEST(BlocklistStore, NamesAskedTogetherAnswerAsEachAlone) {
  std::vector<std::string> held, others;
  for (int i = 0; i < 3000; ++i) {
    held.push_back("ads" + std::to_string(i) + ".example");
    others.push_back("ads" + std::to_string(i) + ".example.org");
  }
  Blocklist b = list_of(held);
  EXPECT_FALSE(Blocklist{}.contains_any(std::vector<std::string_view>{"ads1.example"}));
  EXPECT_FALSE(b.contains_any({}));
  std::mt19937 rng(3);
  for (size_t size = 1; size <= 3 * Blocklist::kGroup + 1; ++size) {
    for (size_t listed_at = 0; listed_at <= size; ++listed_at) {  // `size`: none listed
      std::vector<std::string_view> names;
      for (size_t i = 0; i < size; ++i)
        names.push_back(i == listed_at ? held[rng() % held.size()] : others[rng() % others.size()]);
      EXPECT_EQ(b.contains_any(names), listed_at < size) << size << " names, listed at " << listed_at;
    }
  }
}

// Enough names for many buckets and several chunks, each given three times
// in different places, among them names longer than a chunk, escapes and
// bytes above ASCII: the store holds each once and answers exactly as a set
// of the same names, for every name and for names one edit away from one.
TEST(BlocklistStore, AnswersAsASetOfTheSameNamesAcrossChunksAndBuckets) {
  std::mt19937 rng(11);
  const std::vector<std::string> pieces = {"a", "b", "ab", "ads", "é", "中", "-", ".", "\x01", std::string(1, '\0'), "zz"};
  const std::vector<std::string> domains = {".example.com", ".example.org", ".co.uk", ".com", "", ".xn--p1ai"};
  std::set<std::string> reference;
  std::vector<std::string> given;
  for (int i = 0; i < 30000; ++i) {
    std::string name;
    for (size_t n = rng() % 6; n-- > 0;) name += pieces[rng() % pieces.size()];
    name += std::to_string(rng() % 5000) + domains[rng() % domains.size()];
    reference.insert(name);
  }
  reference.insert(std::string((1u << 20) + 9, 'x') + ".example.com");  // longer than a chunk
  reference.insert(std::string((1u << 20) + 9, 'x') + ".example.org");
  for (int copy = 0; copy < 3; ++copy) {
    std::vector<std::string> shuffled(reference.begin(), reference.end());
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    given.insert(given.end(), shuffled.begin(), shuffled.end());
  }
  auto b = Blocklist::decode(json_of(given));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size(), reference.size());
  for (const std::string& name : reference) {
    ASSERT_TRUE(b->contains(name)) << name.substr(0, 40);
    std::vector<std::string> near = {name + "a", "a" + name, name.substr(1), name.substr(0, name.size() - 1)};
    std::string changed = name;
    changed[rng() % changed.size()] ^= 1;
    near.push_back(changed);
    for (const std::string& n : near) {
      ASSERT_EQ(b->contains(n), reference.contains(n)) << n.substr(0, 40);
    }
  }
}

// Flows decided on several threads while the list is swapped back and forth
// between two: a host on both lists is always refused, one on neither always
// let through, and one on a single list gets one of the two answers. A
// look-up into a list already freed is the sanitizer's to catch.
TEST(BlocklistStore, ListsSwappedWhileFlowsAreDecided) {
  filter_test::TempDir dir;
  Folder folder(dir.path() + "/state");
  fw::ManualLoop loop;
  filter_test::FakeIdentity identity;
  identity.codes["t"] = filter_test::unsigned_program("/usr/bin/app");
  auto filter = std::make_shared<Filter>(folder, loop, identity);
  filter->start(std::weak_ptr<Provider>());
  filter->setRules(R"({"apps":{"app":{"hosts":{}}},"known":["app"]})");
  std::vector<std::string> one = {"both.example", "one.example"}, other = {"both.example", "other.example"};
  for (int i = 0; i < 5000; ++i) {
    one.push_back("filler" + std::to_string(i) + ".one.example");
    other.push_back("filler" + std::to_string(i) + ".other.example");
  }
  const std::string lists[] = {json_of(one), json_of(other)};
  filter->setBlocklist(lists[0]);
  std::atomic<bool> wrong = false;
  std::vector<std::thread> threads;
  for (uint64_t t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      const char* hosts[] = {"cdn.both.example", "free.example", "cdn.one.example", "filler7.other.example"};
      for (uint64_t i = 0; i < 2000; ++i) {
        Flow f;
        f.id = t << 32 | i;
        f.token = "t";
        f.remote = Endpoint{"93.184.216.34", "443"};
        f.remote_hostname = hosts[i % 4];
        Verdict v = filter->newFlow(f);
        if ((i % 4 == 0 && v != Verdict::drop) || (i % 4 == 1 && v != Verdict::track) ||
            (v != Verdict::drop && v != Verdict::track))
          wrong = true;
      }
    });
  for (int swap = 1; swap <= 20; ++swap) filter->setBlocklist(lists[swap % 2]);
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong);
}

// A list arrives in pieces cut anywhere: inside a name, a character, an
// escape, a surrogate pair, a number, the byte order mark or the white space
// around the array. Each text, cut at every place (and at every byte), reads
// exactly as a whole-text parser reads it: the same names, or refused.
TEST(BlocklistPieces, CutAnywhereReadsAsTheWholeText) {
  const std::string texts[] = {
      R"(["ads.example","a\"b\\c\/d","\b\f\n\r\t","\u00e9t\u00C9","\ud83d\ude00.example","\u0000x"])",
      "\xEF\xBB\xBF [ \"caf\xC3\xA9.example\" ,\t\"\xE4\xB8\xAD.cn\"\r\n,\"\xF0\x9F\x98\x80\" ] \n",
      "[]", " [ ] ", "[\"\"]", "[\"a\",\"a\",\"b\"]", "[\"\x7f\"]",
      // refused
      "", " ", "[", "[\"a\"", "[\"a\",", "[\"a\",]", "[,\"a\"]", "[\"a\"]x", "[\"a\"][]", "[\"a\"\"b\"]",
      "[1]", "[\"a\",12.5e3]", "[-0]", "[true]", "[null]", "[[\"a\"]]", "[{}]", "{}", "\"a\"", "null", "12",
      "[\"a\x01\"]", "[\"a\nb\"]", "[\"\\x\"]", "[\"\\u12\"]", "[\"\\u12g4\"]", "[\"\\U0041\"]", "[\"\\\"]",
      R"(["\ud83d"])", R"(["\ud83dx"])", R"(["\ud83d\n"])", R"(["\ud83d\u0041"])", R"(["\ude00"])",
      R"(["\ud83d\ud83d"])", "[\"\xC3\"]", "[\"\xC3(\"]", "[\"\x80\"]", "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]",
      "[\"\xF4\x90\x80\x80\"]", "[\"\xE4\xB8\"]", "[\"\xC3\\u00e9\"]", "\xEF\xBB[]", "\xEF[]", " \xEF\xBB\xBF[]",
      "\xEF\xBB\xBF\xEF\xBB\xBF[]", "[\"a\"]\xEF\xBB\xBF", std::string("[\"a\"]\0", 6), std::string("[\"a\0\"]", 6),
  };
  for (const std::string& text : texts) {
    auto expected = names_in(text);
    auto check = [&](const std::optional<Blocklist>& got, const std::string& how) {
      ASSERT_EQ(got.has_value(), expected.has_value()) << how << ": " << text;
      if (!got) return;
      EXPECT_EQ(got->size(), expected->size()) << how << ": " << text;
      for (const std::string& n : *expected) EXPECT_TRUE(got->contains(n)) << how << ": " << text;
    };
    check(Blocklist::decode(text), "whole");
    for (size_t cut = 0; cut <= text.size(); ++cut) check(decoded_in_pieces(text, {cut}), "cut at " + std::to_string(cut));
    std::vector<size_t> every(text.size());
    std::iota(every.begin(), every.end(), size_t{0});
    check(decoded_in_pieces(text, every), "byte by byte");
  }
}

// Full chunks are sorted on threads of their own while the text is read on:
// the list stored is the same, byte for byte, as when each is sorted where it
// filled, however the text is cut. Lists of several chunks, whose names cross
// chunk edges, repeat across chunks and hold escapes and bytes above ASCII;
// one name longer than a chunk; and lists too short to fill one.
TEST(BlocklistPieces, ChunksSortedOnThreadsStoreTheSameListAsOnOne) {
  auto stored = [](std::string_view text, size_t sorters, size_t piece) {
    BlocklistDecoder decoder(sorters);
    for (size_t at = 0; at < text.size(); at += piece) decoder.feed(text.substr(at, piece));
    auto runs = decoder.finish();
    if (!runs) return std::string("refused");
    int fd = memfd_create("stored", MFD_CLOEXEC);
    EXPECT_TRUE(Blocklist::written(std::move(*runs), fd));
    std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
    return bytes;
  };
  std::mt19937 rng(17);
  std::vector<std::string> many, repeated, long_one = {std::string((1u << 20) + 3, 'y'), "a.example", "b.example"};
  for (int i = 0; i < 200000; ++i) {
    std::string name = "ads" + std::to_string(rng() % 150000) + (i % 3 ? ".tracker.example" : ".\u00e9t\u00e9.example");
    many.push_back(name);
    if (i % 2) repeated.push_back(name);
  }
  std::shuffle(many.begin(), many.end(), rng);
  repeated.insert(repeated.end(), many.begin(), many.end());  // each again, a chunk or more later
  auto text_of = [](const std::vector<std::string>& names) {
    std::string text = "[";
    for (const std::string& n : names) text += (text.size() > 1 ? ",\"" : "\"") + n + "\"";
    return text + "]";
  };
  const std::string texts[] = {text_of(many), text_of(repeated), text_of(long_one), "[\"b\",\"a\",\"b\"]", "[]",
                               text_of(many) + "x"};
  for (const std::string& text : texts) {
    const std::string one = stored(text, 0, text.size());
    for (size_t sorters : {size_t{1}, size_t{3}})
      for (size_t piece : {text.size(), size_t{4093}})
        EXPECT_TRUE(stored(text, sorters, piece) == one) << text.substr(0, 40) << ", " << sorters << " sorters, pieces of " << piece;
  }
}

// Once a text is refused, nothing fed after it makes it a list again.
TEST(BlocklistPieces, ARefusedTextStaysRefused) {
  BlocklistDecoder decoder;
  EXPECT_TRUE(decoder.feed("[\"a\","));
  EXPECT_FALSE(decoder.feed("1"));
  EXPECT_FALSE(decoder.feed("\"b\"]"));
  EXPECT_TRUE(decoder.failed());
  EXPECT_FALSE(decoder.finish());
}

// Names cut anywhere across chunks of the decoder (long names, a chunk's
// worth of short ones) read as the same set as the whole text.
TEST(BlocklistPieces, LongListsCutInReadSizedPiecesReadAsTheWholeText) {
  std::vector<std::string> names;
  for (int i = 0; i < 50000; ++i) names.push_back("\\u00e9" + std::to_string(i * 7919 % 50000) + ".ads.example");
  names.push_back(std::string(3u << 19, 'x'));
  std::string text = "[\"";
  for (const std::string& n : names) text += (text.size() > 2 ? "\",\"" : "") + n;
  text += "\"]";
  auto whole = Blocklist::decode(text);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), names.size());
  for (size_t piece : {size_t{1} << 16, size_t{4093}, size_t{7}}) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < text.size(); at += piece) cuts.push_back(at);
    auto got = decoded_in_pieces(text, cuts);
    ASSERT_TRUE(got) << piece;
    EXPECT_EQ(got->size(), whole->size());
    for (int i : {0, 1, 77, 49999})
      EXPECT_TRUE(got->contains("\xC3\xA9" + std::to_string(i) + ".ads.example")) << piece << ": " << i;
    EXPECT_TRUE(got->contains(std::string(3u << 19, 'x')));
    EXPECT_FALSE(got->contains("e1.ads.example"));
  }
}

namespace {

// A memfd holding `bytes`, for the caller to close.
int file_of(std::string_view bytes) {
  int fd = memfd_create("stored", MFD_CLOEXEC);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;
}

std::string read_back(int fd) {
  std::string bytes(static_cast<size_t>(lseek(fd, 0, SEEK_END)), '\0');
  EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  return bytes;
}

// The stored form of one run of names taken as they come, sorted or not.
std::string stored_run(const std::vector<std::string>& reversed_names) {
  std::string run, previous;
  for (const std::string& r : reversed_names) {
    front::put(run, front::shared_prefix(previous, r), r);
    previous = r;
  }
  int fd = memfd_create("stored", MFD_CLOEXEC);
  EXPECT_TRUE(Blocklist::written({{run}}, fd));
  std::string bytes = read_back(fd);
  close(fd);
  return bytes;
}

// Buckets with a trailer that says `count` names and matches them otherwise.
std::string with_trailer(std::string buckets, uint64_t count) {
  uint64_t fields[] = {count, buckets.size(), Blocklist::checksum(buckets)};
  return buckets + "PurlowB1" + std::string(reinterpret_cast<const char*>(fields), sizeof fields);
}

std::string refusal(std::string_view bytes) {
  int fd = file_of(bytes);
  auto list = Blocklist::open(fd);
  close(fd);
  return list ? "taken" : list.error().message;
}

}  // namespace

// The stored form read back: every name of a list over many buckets, and the
// empty list.
TEST(BlocklistFile, AStoredListReadsBackAsTheListStored) {
  for (int n : {0, 1, 8, 9, 1000}) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("ads" + std::to_string(i * 7919 % 1009) + ".example");
    auto runs = [&] {
      BlocklistDecoder decoder;
      decoder.feed(json_of(names));
      return *decoder.finish();
    }();
    int fd = memfd_create("stored", MFD_CLOEXEC);
    ASSERT_TRUE(Blocklist::written(std::move(runs), fd));
    auto list = Blocklist::open(fd);
    close(fd);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->size(), static_cast<size_t>(n));
    for (const std::string& name : names) EXPECT_TRUE(list->contains(name)) << name;
    EXPECT_FALSE(list->contains("ads.example"));
  }
}

// A list taken as it is written, without reading its file back, answers as
// that file read back and checked: lists of one bucket and of many, of
// several chunks with names repeated across them (fewer names than the runs
// hold), and runs made by hand, which say nothing of their size.
TEST(BlocklistFile, AListTakenAsWrittenAnswersAsItsFileReadBack) {
  auto runs_of = [](const std::vector<std::string>& names) {
    BlocklistDecoder decoder;
    decoder.feed(json_of(names));
    return *decoder.finish();
  };
  std::vector<std::string> few = {"b.example", "a.example", "b.example"}, many, repeated;
  for (int i = 0; i < 120000; ++i) many.push_back("ads" + std::to_string(i * 7919 % 120011) + ".tracker.example");
  repeated = many;
  repeated.insert(repeated.end(), many.begin(), many.end());
  std::vector<std::pair<std::string, Blocklist::Runs>> cases = {
      {"empty", runs_of({})}, {"few", runs_of(few)}, {"many", runs_of(many)}, {"repeated", runs_of(repeated)}};
  Blocklist::Runs by_hand;
  for (const auto& run : runs_of(many).sorted) by_hand.sorted.push_back(run);
  cases.emplace_back("by hand", std::move(by_hand));
  for (auto& [label, runs] : cases) {
    int fd = memfd_create("stored", MFD_CLOEXEC);
    auto taken = Blocklist::written(std::move(runs), fd);
    ASSERT_TRUE(taken) << label << ": " << taken.error().message;
    auto read = Blocklist::open(fd);
    close(fd);
    ASSERT_TRUE(read) << label << ": " << read.error().message;
    EXPECT_EQ(taken->size(), read->size()) << label;
    EXPECT_EQ(taken->memory(), read->memory()) << label;
    for (const auto* names : {&few, &many})
      for (const std::string& name : *names)
        for (const std::string& asked : {name, "x" + name, name.substr(1)})
          ASSERT_EQ(taken->contains(asked), read->contains(asked)) << label << ": " << asked;
  }
}

// A stored file cut short, out of order, corrupt or not matching its own
// trailer is refused with what is wrong with it, and read only within its
// bounds (the sanitizers watch the reads).
TEST(BlocklistFile, AFileCutShortOutOfOrderOrCorruptIsRefusedSayingWhy) {
  // Twenty names, the first longer: the first bucket takes 33 bytes, and
  // zeros pad it to the second's start at 40.
  std::vector<std::string> reversed = {"elpmaxe.0x"};
  for (int i = 1; i < 20; ++i) reversed.push_back("elpmaxe." + std::string(1, static_cast<char>('a' + i)));
  const std::string good = stored_run(reversed);
  ASSERT_EQ(refusal(good), "taken");
  const std::string buckets = good.substr(0, good.size() - 32);
  std::string flipped = good, bad_size = good, stray = buckets, unpadded = buckets;
  flipped[buckets.size() / 2] ^= 1;
  bad_size[good.size() - 16] ^= 1;
  stray[33] = 'x';                       // in the padding
  unpadded.resize(unpadded.size() - 1);  // the last name's last byte gone
  std::vector<std::string> backwards(reversed.rbegin(), reversed.rend()), across = reversed;
  std::swap(across[7], across[8]);  // each bucket in order, the second starting below the first's end
  struct Case {
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {"", "it is cut short"},
      {good.substr(0, 20), "it is cut short"},
      {good.substr(0, good.size() - 1), "it is cut short or not a stored block list"},
      {buckets, "it is cut short or not a stored block list"},
      {"[\"b.example\"]" + std::string(40, ' '), "it is cut short or not a stored block list"},
      {flipped, "its checksum does not match"},
      {bad_size, "its size is not the one it was written with"},
      {with_trailer(buckets, 4000001), "its size is not the one it was written with"},
      {stored_run(backwards), "it is out of order"},
      {stored_run(across), "it is out of order"},
      {with_trailer(buckets, 21), "it holds fewer names than it says"},
      {with_trailer(buckets, 19), "it holds more than its names"},
      {with_trailer(buckets + "x", 20), "it holds more than its names"},
      {with_trailer(stray, 20), "its buckets are not where they should be"},
      {with_trailer(unpadded, 20), "a name runs past its end"},
      {with_trailer(std::string("\x05\x01z", 3), 1), "a name runs past its end"},  // shares more than there was
      {with_trailer(std::string("\x00\xff\xff\xff\xff\x0f", 6), 1), "a name runs past its end"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.bytes), c.why) << testing::PrintToString(c.bytes.substr(0, 40));
}
