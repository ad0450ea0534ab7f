/*
 * Tests the JSON writer and reader. The Writer builds compact text through nested begin/end, key,
 * field and value calls, and reports invalid UTF-8 when its document is taken. The Reader reads
 * single values directly, or calls a caller's callback once per member through object, map,
 * map_stretch and parse. Records go through read_rec, which dispatches on each key and skips
 * unknown ones. parse_rec wraps read_rec in json::parse so the whole-document rules apply: nothing
 * may trail the value, and errors carry a line. The pair readers read_pair and compact_pairs are
 * checked against std::from_chars and against the member-by-member map path.
 */
#include "framework/json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace {

TEST(JsonWriter, CompactWithKeysInOrderAndEscapes) {
  json::Writer w;
  w.begin_object();
  w.field("b", true);
  w.field("s", std::string("a\"b\\c\n\x01 é"));
  w.field("n", uint64_t{18446744073709551615ull});
  w.field("i", int64_t{-5});
  // An empty optional is still written under its key, as null.
  w.field("none", std::optional<std::string>{});
  w.key("list");
  w.begin_array();
  w.value(1.5);
  // 2.0 keeps its ".0", so a whole double still reads back as a number with a fraction. Infinity
  // and NaN have no JSON spelling, and both come out as null.
  w.value(2.0);
  w.value(std::numeric_limits<double>::infinity());
  w.value(std::nan(""));
  w.begin_object();
  w.end_object();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.str(),
            "{\"b\":true,\"s\":\"a\\\"b\\\\c\\n\\u0001 é\",\"n\":18446744073709551615,\"i\":-5,\"none\":null,"
            "\"list\":[1.5,2.0,null,null,{}]}");
}

// The writer never produces what the reader rejects.
TEST(JsonWriter, TextThatIsNotUtf8FailsTheDocument) {
  // what names the case in the failure trace; ok is whether take() yields a document at all.
  struct Case {
    const char* what;
    std::string key, value;
    bool ok;
  } cases[] = {
      {"valid, with a replacement character", "wl\uFFFD0", "caf\u00e9", true},
      {"a stray byte in a value", "name", "wl\xff" "0", false},
      {"a stray byte in a key", "10.0.0.1@wl\xff" "0", "x", false},
      {"a lone surrogate encoded", "k", "\xed\xa0\x80", false},
      {"a sequence cut short", "k", "caf\xc3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json::Writer w;
    w.begin_object();
    w.field(c.key, c.value);
    // A valid field after the bad one shows that the failure holds for the whole document, not
    // only for the one field.
    w.field("after", "fine");
    w.end_object();
    // take() returns a result: the text on success, or an error whose message names the UTF-8
    // problem.
    auto doc = w.take();
    ASSERT_EQ(doc.ok(), c.ok);
    if (c.ok) {
      // A document that was taken must parse again. skip accepts any value, so this checks only
      // that the text is well formed.
      EXPECT_TRUE(json::parse(*doc, [](json::Reader& r) { return r.skip(); }));
    } else {
      EXPECT_NE(doc.error().message.find("not valid UTF-8"), std::string::npos) << doc.error().message;
    }
  }
}

TEST(JsonWriter, DoublesRoundTripShortest) {
  // Each double is written, read back and compared exactly, so the written digits must round-trip.
  // 0.1 and 1e-7 have no exact binary form, 1e300 needs an exponent and -0.5 needs a sign.
  for (double d : {0.1, 1e-7, 123456.789, 1e300, -0.5}) {
    json::Writer w;
    w.value(d);
    json::Reader r(w.str());
    double back = 0;
    ASSERT_TRUE(r.read(back)) << w.str();
    EXPECT_EQ(back, d) << w.str();
  }
}

// Target of the record tests. small is a uint8_t, so the range check against 0..255 can be
// exercised.
struct Rec {
  bool flag = false;
  uint8_t small = 0;
  std::string text;
};

// object calls the lambda once per key, with the reader standing at that key's value. Each branch
// must consume the value and return whether it succeeded. Unknown keys are skipped, but their
// values must still be valid JSON. Repeated keys are refused by object itself: the "repeated
// unknown key" case shows that skipped keys count too.
bool read_rec(json::Reader& r, Rec& rec) {
  return r.object([&](std::string_view k) {
    if (k == "flag") return r.read(rec.flag);
    if (k == "small") return r.read(rec.small);
    if (k == "text") return r.read(rec.text);
    return r.skip();
  });
}

// parse runs the callback over the whole text and fails if anything but whitespace follows the
// value, as the "trailing text" and "second value" cases show.
fw::Result<void> parse_rec(std::string_view text, Rec& rec) {
  return json::parse(text, [&](json::Reader& r) { return read_rec(r, rec); });
}

TEST(JsonReader, AcceptsRecordsWithWhitespaceUnknownKeysAndEscapes) {
  Rec rec;
  auto ok = parse_rec(" {\"text\":\"\\u00e9\\ud83d\\ude00\\/\", \"other\":[1,{\"x\":null}],\"small\":255}\n", rec);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(rec.small, 255);
  EXPECT_EQ(rec.text, "é😀/");
}

TEST(JsonReader, RejectsWhatAStrictReaderMust) {
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"empty", ""},
      {"repeated key", "{\"flag\":true,\"flag\":false}"},
      {"repeated unknown key", "{\"zz\":1,\"zz\":1}"},
      {"trailing text", "{\"flag\":true} x"},
      {"second value", "{} {}"},
      {"out of range", "{\"small\":256}"},
      {"negative", "{\"small\":-1}"},
      {"fraction", "{\"small\":1.0}"},
      {"exponent", "{\"small\":1e2}"},
      {"wrong type", "{\"flag\":1}"},
      {"leading zero", "{\"small\":01}"},
      {"trailing comma", "{\"flag\":true,}"},
      {"invalid utf-8", "{\"text\":\"\xff\"}"},
      {"overlong utf-8", "{\"text\":\"\xc0\xaf\"}"},
      {"lone surrogate", "{\"text\":\"\\ud800\"}"},
      {"control char", "{\"text\":\"a\tb\"}"},
      {"bad escape", "{\"text\":\"\\x\"}"},
      {"unclosed", "{\"flag\":true"},
      {"single quotes", "{'flag':true}"},
  };
  // Every case must fail. Besides bad syntax and bad strings, small rejects anything that is not a
  // plain integer in 0..255, and flag rejects a number.
  for (const auto& c : cases) {
    Rec rec;
    EXPECT_FALSE(parse_rec(c.text, rec)) << c.name;
  }
}

TEST(JsonReader, ErrorsCarryLineAndColumn) {
  Rec rec;
  auto r = parse_rec("{\n  \"flag\": true,\n  \"flag\": false\n}", rec);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("duplicate key \"flag\""), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("line 3"), std::string::npos) << r.error().message;
}

TEST(JsonReader, IntegersAreRangeChecked) {
  struct Case {
    // The flags say whether the text reads into uint64_t, int64_t and uint32_t.
    // 18446744073709551615 is the uint64_t maximum and -9223372036854775808 the int64_t minimum;
    // one past the former fails all three types. "-0" reads only as signed, so a minus sign rules
    // out every unsigned target.
    const char* text;
    bool u64_ok, i64_ok, u32_ok;
  } cases[] = {
      {"18446744073709551615", true, false, false},
      {"18446744073709551616", false, false, false},
      {"-9223372036854775808", false, true, false},
      {"4294967295", true, true, true},
      {"4294967296", true, true, false},
      {"-0", false, true, false},
  };
  for (const auto& c : cases) {
    uint64_t u = 0;
    int64_t i = 0;
    uint32_t s = 0;
    // Each read gets a fresh Reader, because a read consumes the text.
    EXPECT_EQ(json::Reader(c.text).read(u), c.u64_ok) << c.text;
    EXPECT_EQ(json::Reader(c.text).read(i), c.i64_ok) << c.text;
    EXPECT_EQ(json::Reader(c.text).read(s), c.u32_ok) << c.text;
  }
}

TEST(JsonReader, DoublesMustBeFinite) {
  double d;
  EXPECT_TRUE(json::Reader("-1.5e3").read(d));
  EXPECT_EQ(d, -1500.0);
  // 1e999 overflows a double to infinity and is refused; NaN is not a JSON literal.
  EXPECT_FALSE(json::Reader("1e999").read(d));
  EXPECT_FALSE(json::Reader("NaN").read(d));
}

TEST(JsonReader, PairsHaveExactlyTwoElements) {
  uint64_t a = 0, b = 0;
  // Whitespace inside the brackets is allowed. The array must hold exactly two numbers, so one,
  // three or none fail.
  EXPECT_TRUE(json::Reader("[1, 2]").read_pair(a, b));
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  EXPECT_FALSE(json::Reader("[1]").read_pair(a, b));
  EXPECT_FALSE(json::Reader("[1,2,3]").read_pair(a, b));
  EXPECT_FALSE(json::Reader("[]").read_pair(a, b));
}

// Pairs are read eight characters at a time where eight remain: every length
// of number, ending anywhere in a word or at the very end of the text, reads
// as std::from_chars reads it.
TEST(JsonReader, PairsReadEveryLengthOfNumberWhereverItEnds) {
  // n gives number prefixes of 1 to 21 digits. pad adds 0..8 spaces in front, which moves where
  // the number ends through every offset within an eight-character word. An empty after puts the
  // closing bracket at the end of the text, and the other tail shows that later text is left
  // unread. from_chars decides whether the number fits: 21 digits never do, and at 20 digits the
  // prefix starting 98765 overflows while the one starting 12345 fits.
  for (std::string digits : {"98765432109876543210987", "12345678901234567890123"})
    for (size_t n = 1; n <= 21; ++n)
      for (size_t pad = 0; pad < 9; ++pad)
        for (const char* after : {"", " ,[1,2]]"}) {
          std::string number = digits.substr(0, n);
          std::string text = std::string(pad, ' ') + "[" + number + "," + number + "]" + after;
          uint64_t expected = 0;
          auto res = std::from_chars(number.data(), number.data() + n, expected);
          uint64_t a = 0, b = 0;
          // read_pair must succeed exactly where from_chars does, and both members then equal the
          // same value.
          EXPECT_EQ(json::Reader(text).read_pair(a, b), res.ec == std::errc()) << text;
          if (res.ec == std::errc()) {
            EXPECT_EQ(a, expected) << text;
            EXPECT_EQ(b, expected) << text;
          }
        }
}

TEST(JsonReader, PairsKeepTheLimitsOfTheirNumbers) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t a, b;
  } cases[] = {
      {"[18446744073709551615,0]", true, 18446744073709551615ull, 0},
      {"[0,18446744073709551615]", true, 0, 18446744073709551615ull},
      {"[18446744073709551616,0]", false, 0, 0},
      {"[99999999999999999999,0]", false, 0, 0},
      {"[100000000000000000000,0]", false, 0, 0},
      {"[12345678,87654321]", true, 12345678, 87654321},
      {"[012345678,1]", false, 0, 0},
      {"[00,1]", false, 0, 0},
      {"[0,0]", true, 0, 0},
      {"[1234567.5,1]", false, 0, 0},
      {"[12345678e1,1]", false, 0, 0},
      {"[-12345678,1]", false, 0, 0},
      {"[1 ,  2]", true, 1, 2},
  };
  // 2^64 and larger 20- or 21-digit values fail, while eight-digit values read exactly. A leading
  // zero, a fraction, an exponent or a minus sign fails even when the digits alone would fit. A
  // lone 0 is allowed, and so is whitespace around the comma.
  for (const auto& c : cases) {
    uint64_t a = 0, b = 0;
    EXPECT_EQ(json::Reader(c.text).read_pair(a, b), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(a, c.a) << c.text;
      EXPECT_EQ(b, c.b) << c.text;
    }
  }
}

// Objects of pairs in the app's own spelling are read in one pass; any
// other spelling is left whole, reader and list as they were, for the
// member-by-member path, which then reads it as before.
TEST(JsonReader, CompactPairsTakeOnlyTheAppsOwnSpelling) {
  using Members = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;
  // taken says whether compact_pairs accepts the text; members is what ends up read, by whichever
  // path.
  struct Case {
    std::string text;
    bool taken;
    Members members;
  } cases[] = {
      {"{}", true, {}},
      {R"({"a":[1,2]})", true, {{"a", 1, 2}}},
      {R"({"a":[1,2],"bb":[18446744073709551615,0]} ,)", true, {{"a", 1, 2}, {"bb", 18446744073709551615ull, 0}}},
      {R"(  {"sixteen-bytes-ab.example":[0,0]})", true, {{"sixteen-bytes-ab.example", 0, 0}}},
      {R"({ "a":[1,2]})", false, {{"a", 1, 2}}},
      {R"(  {"a" :[1,2]})", false, {{"a", 1, 2}}},
      {R"({"a":[1, 2]})", false, {{"a", 1, 2}}},
      {R"({"a":[1,2] })", false, {{"a", 1, 2}}},
      {R"({"a":[1,2],"b":[3,4]  })", false, {{"a", 1, 2}, {"b", 3, 4}}},
      {R"({"a\"b":[1,2]})", false, {{"a\"b", 1, 2}}},
      {"{\"\xc3\xa9\":[1,2]}", false, {{"\xc3\xa9", 1, 2}}},
      {R"({"a":[1,2],"b":[1.5,2]})", false, {}},
      {R"({"a":[1,2,3]})", false, {}},
      {R"({"a":[01,2]})", false, {}},
      {R"({"a":[18446744073709551616,0]})", false, {}},
      {R"({"a":1})", false, {}},
      {R"({"a":[1,2],})", false, {}},
      {R"({"a":[1,2])", false, {}},
      {R"([1,2])", false, {}},
  };
  for (const auto& c : cases) {
    // got starts with one entry. This shows that compact_pairs appends after existing entries on
    // success and leaves the vector untouched when it declines.
    std::vector<json::Reader::KeyedPair> got = {{"before", 7, 8}};
    json::Reader r(c.text);
    // From the cases, the accepted spelling is: optional whitespace before the `{`, then keys with
    // no escapes or non-ASCII bytes, each followed at once by :[a,b] with plain integers,
    // separated by bare commas, and no whitespace before the closing `}`. Text after the `}` is
    // not examined.
    ASSERT_EQ(r.compact_pairs(got), c.taken) << c.text;
    Members members;
    if (c.taken) {
      EXPECT_TRUE(r.ok()) << c.text;
      // On success the reader stands just past the object's `}`, which is the first `}` in every
      // accepted case.
      EXPECT_EQ(r.offset(), c.text.find('}') + 1) << c.text;
      for (size_t i = 1; i < got.size(); ++i) members.emplace_back(got[i].key, got[i].a, got[i].b);
    } else {
      // Declining leaves the offset at 0, so map can start again from the same reader.
      EXPECT_EQ(r.offset(), 0u) << c.text;
      ASSERT_EQ(got.size(), 1u) << c.text;
      r.map([&](std::string_view k) {
        uint64_t a = 0, b = 0;
        if (!r.read_pair(a, b)) return false;
        members.emplace_back(std::string(k), a, b);
        return true;
      });
      // When the member-by-member path fails partway, for example on the fraction in the second
      // pair, the members gathered so far are dropped, which is why those cases expect an empty
      // list.
      if (!r.ok()) members.clear();
    }
    EXPECT_EQ(got.front().key, "before");
    EXPECT_EQ(members, c.members) << c.text;
  }
}

// Keys without escapes are found eight characters at a time; whatever ends
// the plain run, wherever it falls, the key reads whole.
TEST(JsonReader, KeysReadWholeWhereverAnEscapeOrANonAsciiCharacterFalls) {
  const std::pair<const char*, const char*> specials[] = {
      {"", ""}, {"\\\"", "\""}, {"\\\\", "\\"}, {"\\n", "\n"}, {"\xc3\xa9", "\xc3\xa9"}, {"\\u00e9", "\xc3\xa9"}};
  // before runs from 0 to 17 plain characters, so the special lands at every offset in the first
  // two eight-character words and at the start of the third.
  for (size_t before = 0; before <= 17; ++before)
    for (const auto& [raw, read] : specials) {
      std::string plain(before, 'k');
      std::string text = "{\"" + plain + raw + "tail\":1}";
      std::string got;
      json::Reader r(text);
      ASSERT_TRUE(r.map([&](std::string_view k) {
        got = std::string(k);
        return r.skip();
      })) << text;
      EXPECT_EQ(got, plain + read + "tail") << text;
    }
}

// map hands each key to the callback without checking for repeats. On the second "a" the
// callback's emplace returns false, and map then fails because the callback did.
TEST(JsonReader, MapsLeaveRepeatsToTheCaller) {
  std::map<std::string, uint64_t> m;
  json::Reader r("{\"a\":1,\"b\":2}");
  ASSERT_TRUE(r.map([&](std::string_view k) {
    uint64_t v;
    return r.read(v) && m.emplace(std::string(k), v).second;
  }));
  EXPECT_EQ(m.size(), 2u);
  json::Reader dup("{\"a\":1,\"a\":2}");
  std::map<std::string, uint64_t> m2;
  EXPECT_FALSE(dup.map([&](std::string_view k) {
    uint64_t v;
    return dup.read(v) && m2.emplace(std::string(k), v).second;
  }));
}

// A stretch of a map starts at its `{` or at a member's `,`, and stops at the
// first `,` after a member that ends at or past its bound, or else reads to
// the end of the object and of the text.
TEST(JsonReader, StretchesOfAMapStopAtTheFirstCommaPastTheirBound) {
  // The text has a space before the `{`, a space after the comma ahead of "b", a nested object as
  // b's value, a space before the comma ahead of "c", and a trailing space. b and c are the
  // offsets of the commas that start those members.
  const std::string text = R"( {"a":1, "b":{"x":2} ,"c":3} )";
  size_t b = text.find(", \"b"), c = text.find(",\"c");
  struct Case {
    size_t at, until;
    const char* keys;  // read, in order
    size_t stops;      // the offset after reading; npos: it fails
  } cases[] = {
      {0, 0, "a", b},                             // the first member, from the `{`
      {0, b, "a", b},                             // a bound on the comma itself
      {0, b + 1, "ab", c},                        // a bound inside a member
      {0, std::string::npos, "abc", text.size()}, // to the end
      {b, b, "b", c},
      {b, c + 3, "bc", text.size()},              // the last member closes the object
      {c, 0, "c", text.size()},
      {text.find("\"b"), c, "", std::string::npos},  // neither `{` nor `,`
      {text.find("{\"x"), c, "", std::string::npos},  // an inner object: the outer one's rest is left
  };
  // Traced case (0, b + 1): member a ends at b, before the bound, so reading goes on through b.
  // b's value ends past the bound, so reading stops at the comma at c with keys "ab". When no
  // member reaches the bound, the `}` and the trailing whitespace are consumed and the offset is
  // text.size().
  for (const auto& t : cases) {
    json::Reader r(text);
    std::string keys;
    bool ok = r.map_stretch(t.at, t.until, [&](std::string_view k) {
      keys += k;
      return r.skip();
    });
    // ok must hold exactly for the cases that give a stop offset. The callback skips each value
    // and records its key.
    EXPECT_EQ(ok, t.stops != std::string::npos) << t.at << " to " << t.until;
    if (ok) {
      EXPECT_EQ(r.offset(), t.stops) << t.at << " to " << t.until;
      EXPECT_EQ(keys, t.keys) << t.at << " to " << t.until;
    }
  }
  json::Reader trailing(R"({"a":1,"b":2}x)");
  // Once the object closes, only whitespace may follow, so the trailing x fails the read.
  EXPECT_FALSE(trailing.map_stretch(0, std::string::npos, [&](std::string_view) { return trailing.skip(); }));
  json::Reader nested(R"({"a":{"b":1,"c":2}})");  // started inside a member: one `}` too many
  EXPECT_FALSE(nested.map_stretch(11, std::string::npos, [&](std::string_view) { return nested.skip(); }));
}

TEST(JsonReader, DeepNestingFailsInsteadOfExhaustingTheStack) {
  // The text is only opening brackets, never closed. skip must return false rather than the
  // process failing at a hundred thousand levels of nesting.
  std::string deep(100000, '[');
  json::Reader r(deep);
  EXPECT_FALSE(r.skip());
}

TEST(JsonReader, OptionalReadsNullAsNone) {
  // o starts engaged so that reading null must actively clear it; a JSON string then sets it
  // again.
  std::optional<std::string> o = "x";
  EXPECT_TRUE(json::Reader("null").read(o));
  EXPECT_FALSE(o);
  EXPECT_TRUE(json::Reader("\"en0\"").read(o));
  EXPECT_EQ(o, "en0");
}

}  // namespace
