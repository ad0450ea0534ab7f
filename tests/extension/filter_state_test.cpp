// What the filter keeps in its folder: the rules and block list as received,
// the pins, the filtering setting; what it reads at start; and the order of
// writes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "extension/events.h"
#include "filter_fixture.h"

using namespace filter_test;

namespace {

class State : public FilterTest {
 protected:
  std::string file(const char* name) { return folder.path() + "/" + name; }
  void put(const char* name, const std::string& bytes) {
    mkdir(folder.path().c_str(), 0700);
    std::ofstream(file(name)) << bytes;
  }
  Verdict open_mail(FlowId id, const char* host) {
    identity.codes["mail"] = unsigned_program("/usr/bin/mail");
    return filter->newFlow(flow(id, "mail", "1.1.1.1", host));
  }
};

}  // namespace

TEST_F(State, AFirstStartHasNothingAndTheFirstTableCreatesTheFolder) {
  struct stat st{};
  EXPECT_NE(stat(folder.path().c_str(), &st), 0);
  EXPECT_EQ(open_mail(1, "a.example"), Verdict::track);
  const std::string table = R"({"apps":{"mail":{"hosts":{"a.example":false}}}, "extra":1})";
  filter->setRules(table);
  ASSERT_EQ(stat(folder.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.read("rules.json"), table);  // byte for byte, not re-encoded
  EXPECT_EQ(open_mail(2, "a.example"), Verdict::drop);
}

TEST_F(State, WhatWasStoredIsInForceAfterARestart) {
  filter->setRules(R"({"apps":{"mail":{"hosts":{"a.example":false}}}})");
  filter->setBlocklist(R"(["b.example"])");
  make();
  EXPECT_EQ(open_mail(1, "a.example"), Verdict::drop);
  EXPECT_EQ(open_mail(2, "b.example"), Verdict::drop);
  EXPECT_EQ(open_mail(3, "c.example"), Verdict::track);
}

TEST_F(State, UnreadableFilesAtStartLeaveTheInitialStateAndAreSetAsideWithALogLine) {
  put("rules.json", R"({"apps":{"mail":{"any":"no"}},"known":[]})");
  put("blocklist.json", R"(["b.example"])");
  put("apps.json", R"({"mail":7})");
  ::testing::internal::CaptureStderr();
  make();
  std::string log = ::testing::internal::GetCapturedStderr();
  connect();
  EXPECT_EQ(open_mail(1, "a.example"), Verdict::track);  // nothing asked about
  EXPECT_EQ(open_mail(2, "b.example"), Verdict::drop);   // the stored list still blocks
  EXPECT_TRUE(filter->pins().contains("mail"));          // pinned afresh
  for (const char* bad : {"rules.json", "apps.json"}) {
    EXPECT_NE(log.find(file(bad) + " could not be read"), std::string::npos) << log;
    EXPECT_TRUE(folder.read(std::string(bad) + ".bad")) << bad;
  }
  EXPECT_EQ(folder.read("rules.json.bad"), R"({"apps":{"mail":{"any":"no"}},"known":[]})");
  EXPECT_FALSE(folder.read("rules.json"));
  EXPECT_EQ(log.find("blocklist.json"), std::string::npos);
}

// Stored by an earlier version as the JSON pushed: read once, stored again as
// now, and the JSON gone.
TEST_F(State, AListStoredAsJsonIsStoredAgainAndBlocksAfterEachRestart) {
  put("blocklist.json", R"(["b.example", "c.example"])");
  for (int start = 0; start < 2; ++start) {
    make();
    EXPECT_EQ(filter->blocked_names(), 2u) << start;
    EXPECT_EQ(open_mail(2 * start + 1, "b.example"), Verdict::drop) << start;
    EXPECT_EQ(open_mail(2 * start + 2, "d.example"), Verdict::track) << start;
    EXPECT_FALSE(folder.read("blocklist.json")) << start;
    EXPECT_TRUE(folder.read("blocklist.bin")) << start;
  }
}

// A stored list cut short or changed since it was written: set aside with a
// log line saying what is wrong, and the filter starts with no list.
TEST_F(State, AStoredListNotAsWrittenIsSetAsideWithALogLineAndBlocksNothing) {
  filter->setBlocklist(R"(["b.example"])");
  const std::string written = *folder.read("blocklist.bin");
  std::string changed = written;
  changed[2] ^= 1;
  for (const auto& [bytes, why] : {std::pair{written.substr(0, written.size() - 3), "it is cut short or not a stored block list"},
                                   std::pair{changed, "its checksum does not match"}}) {
    put("blocklist.bin", bytes);
    ::testing::internal::CaptureStderr();
    make();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(file("blocklist.bin") + " could not be read (" + why +
                                                            "); set aside as blocklist.bin.bad"),
              std::string::npos);
    EXPECT_EQ(filter->blocked_names(), 0u);
    EXPECT_EQ(open_mail(1, "b.example"), Verdict::track);
    EXPECT_EQ(folder.read("blocklist.bin.bad"), bytes);
    EXPECT_FALSE(folder.read("blocklist.bin"));
  }
}

TEST_F(State, ABadBlockListIsSetAsideAndBlocksNothing) {
  put("blocklist.json", R"(["b.example",)");
  ::testing::internal::CaptureStderr();
  make();
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("blocklist.json could not be read"), std::string::npos);
  EXPECT_EQ(open_mail(1, "b.example"), Verdict::track);
  EXPECT_EQ(folder.read("blocklist.json.bad"), R"(["b.example",)");
  EXPECT_FALSE(folder.read("blocklist.json"));
}

TEST_F(State, TheFilteringSettingIsReadAsJsonAndFailsClosed) {
  struct Case {
    std::optional<std::string> stored;  // none: no file
    bool on;
    bool set_aside;
  };
  const Case cases[] = {
      {std::nullopt, false, false}, {"true", true, false},  {"true\n", true, false}, {" false\r\n", false, false},
      {"false", false, false},      {"tru", true, true},    {"", true, true},        {"1", true, true},
      {"true true", true, true},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder.path());
    if (c.stored) put("enabled.json", *c.stored);
    ::testing::internal::CaptureStderr();
    make();
    std::string log = ::testing::internal::GetCapturedStderr();
    std::string what = c.stored ? "\"" + *c.stored + "\"" : "no file";
    EXPECT_EQ(filter->enabled(), c.on) << what;
    EXPECT_EQ(provider->applied(), c.on) << what;
    EXPECT_EQ(folder.read("enabled.json.bad").has_value(), c.set_aside) << what;
    EXPECT_EQ(log.find("enabled.json could not be read") != std::string::npos, c.set_aside) << what << log;
    // Stored again as on, so the next start keeps it too.
    if (c.set_aside) {
      EXPECT_EQ(folder.read("enabled.json"), "true") << what;
    }
  }
}

TEST_F(State, ATableOrListThatDoesNotDecodeChangesNothing) {
  filter->setRules(R"({"apps":{"mail":{"any":false}}})");
  filter->setBlocklist(R"(["b.example"])");
  ::testing::internal::CaptureStderr();
  filter->setRules(R"({"known":"mail"})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Purlow filter: rules it can't read; keeping the last ones\n");
  filter->setBlocklist(R"({"b":1})");
  EXPECT_EQ(folder.read("rules.json"), R"({"apps":{"mail":{"any":false}}})");
  EXPECT_EQ(open_mail(1, "x.example"), Verdict::drop);
  make();  // the list stored is the one before
  EXPECT_EQ(filter->blocked_names(), 1u);
  filter->setRules(R"({"apps":{}})");
  EXPECT_EQ(open_mail(2, "b.example"), Verdict::drop);
}

// A table nested a hundred thousand deep once decoded, was stored, and then
// took seconds and gigabytes at every start.
TEST_F(State, ATableNestedTooDeepIsNeitherTakenNorStoredNorReadAtStart) {
  std::string deep = R"({"apps":{"mail":{"any":false}},"x":)";
  for (int i = 0; i < 100000; ++i) deep += R"({"x":)";
  deep += "1" + std::string(100001, '}');
  ::testing::internal::CaptureStderr();
  filter->setRules(deep);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Purlow filter: rules it can't read; keeping the last ones\n");
  EXPECT_FALSE(folder.read("rules.json"));
  EXPECT_EQ(open_mail(1, "a.example"), Verdict::track);

  put("rules.json", deep);
  make();
  EXPECT_EQ(open_mail(2, "a.example"), Verdict::track);
}

TEST_F(State, TheFilteringSettingIsStoredAppliedAndKeptWhenItCannotBeStored) {
  EXPECT_FALSE(filter->enabled());
  EXPECT_EQ(provider->applied(), false);  // nothing stored: off
  ASSERT_TRUE(filter->enable(true));
  EXPECT_EQ(provider->applied(), true);
  EXPECT_EQ(folder.read("enabled.json"), "true");
  make();
  EXPECT_TRUE(filter->enabled());

  // A folder that cannot be written: the setting in force stays.
  Folder blocked("/proc/purlow-cannot-exist");
  auto f = std::make_shared<Filter>(blocked, loop, identity);
  auto p = std::make_shared<SimulatedProvider>();
  f->start(p);
  auto stored = f->enable(true);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().message.find("/proc/purlow-cannot-exist"), std::string::npos);
  EXPECT_FALSE(f->enabled());
  EXPECT_EQ(p->applied(), false);
}

TEST_F(State, AnOlderSnapshotNeverLandsOverANewerOne) {
  ASSERT_TRUE(folder.write("apps.json", R"({"new":""})", 5));
  ASSERT_TRUE(folder.write("apps.json", R"({"old":""})", 4));  // late: nothing to do
  EXPECT_EQ(folder.read("apps.json"), R"({"new":""})");
  ASSERT_TRUE(folder.write("rules.json", "{}", 3));  // each file keeps its own order
  EXPECT_EQ(folder.read("rules.json"), "{}");
  EXPECT_FALSE(std::ifstream(file("apps.json.tmp")).good());
}

TEST_F(State, AFailedWriteLeavesNoTemporaryFileBehind) {
  ASSERT_TRUE(folder.write("rules.json", "{}", 1));
  // A folder in the file's place: the copy is written but cannot take its place.
  std::filesystem::remove(file("rules.json"));
  std::filesystem::create_directories(file("rules.json") + "/inside");
  EXPECT_FALSE(folder.write("rules.json", R"({"apps":{}})", 2));
  EXPECT_FALSE(std::filesystem::exists(file("rules.json.tmp")));
}

// Files written as their bytes arrive, several at once: each is put in place
// whole by its commit, in version order; one dropped, or whose place is
// taken, leaves nothing behind.
TEST_F(State, DraftsLandWholeInVersionOrderAndLeaveNothingBehind) {
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) n += e.path().extension() == ".tmp";
    return n;
  };
  auto append = [](const Folder::Draft& d, std::string_view bytes) {
    ASSERT_TRUE(d.fd());
    ASSERT_EQ(::write(*d.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  auto a = folder.draft("list"), b = folder.draft("list");
  append(a, "[\"a");
  append(b, "[\"b");
  append(a, "\"]");
  append(b, "\"]");
  EXPECT_FALSE(folder.read("list"));
  ASSERT_TRUE(b.commit(5));
  ASSERT_TRUE(a.commit(4));  // late: nothing to do
  EXPECT_EQ(folder.read("list"), "[\"b\"]");
  {
    auto dropped = folder.draft("list");
    append(dropped, "[]");
  }
  EXPECT_EQ(folder.read("list"), "[\"b\"]");
  EXPECT_EQ(temporaries(), 0u);
  std::filesystem::remove(file("list"));
  std::filesystem::create_directories(file("list") + "/inside");
  auto blocked = folder.draft("list");
  append(blocked, "[]");
  EXPECT_FALSE(blocked.commit(6));
  EXPECT_EQ(temporaries(), 0u);
}

TEST_F(State, PinsWrittenFromManyThreadsEndWithTheWholeSet) {
  for (int i = 0; i < 64; ++i) identity.codes["t" + std::to_string(i)] = unsigned_program("/bin/p" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 64; i += 8) filter->source(flow(1, "t" + std::to_string(i), "1.1.1.1"));
    });
  for (auto& t : threads) t.join();
  make();
  EXPECT_EQ(filter->pins().size(), 64u);  // the last write holds every pin
}

// One program under 3,000 names (hard links), each run once, 10 ms apart:
// the pins file stays bounded and is written at most once every 5 seconds.
TEST_F(State, ManyNewNamesLeaveTheStoredPinsBoundedAndWrittenNowAndThen) {
  std::string stored;
  int writes = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "link" + std::to_string(i);
    identity.codes[name] = unsigned_program("/home/user/" + name);
    filter->source(flow(1, name, "1.1.1.1"));
    loop.advance_seconds(0.01);
    std::string now = folder.read("apps.json").value_or("");
    writes += now != stored;
    stored = std::move(now);
  }
  EXPECT_LE(writes, static_cast<int>(30 / kPinsEvery) + 1);
  EXPECT_GE(writes, 5);  // batched, still written as it goes
  auto pins = read_pins(stored);
  ASSERT_TRUE(pins);
  EXPECT_LE(pins->size(), kMaxPins);
  EXPECT_LE(stored.size(), kMaxPinBytes + 8 * kMaxPins);
  EXPECT_TRUE(pins->contains("link2990"));
  EXPECT_FALSE(pins->contains("link10"));
}

// The packet thread that meets a new program writes no file: the pins are
// stored by the loop, in one write for every name pinned before it runs, and
// by the filter itself when it goes before the loop ran.
TEST_F(State, PinsAreStoredByTheLoopNotByTheThreadThatPinsThem) {
  auto stored = [&] { return read_pins(folder.read("apps.json").value_or("")); };
  identity.codes["mail"] = unsigned_program("/usr/bin/mail");
  identity.codes["web"] = unsigned_program("/usr/bin/web");
  filter->source(flow(1, "mail", "1.1.1.1"));
  filter->source(flow(2, "web", "1.1.1.1"));
  EXPECT_FALSE(folder.read("apps.json"));
  EXPECT_EQ(loop.run_posted(), 1u);
  EXPECT_EQ(stored(), (TextMap<std::string>{{"mail", ""}, {"web", ""}}));
  identity.codes["again"] = unsigned_program("/usr/bin/mail");  // a name already pinned
  filter->source(flow(3, "again", "1.1.1.1"));
  EXPECT_EQ(loop.run_posted(), 0u);

  identity.codes["late"] = unsigned_program("/usr/bin/late");
  filter->source(flow(4, "late", "1.1.1.1"));
  filter.reset();
  EXPECT_EQ(stored(), (TextMap<std::string>{{"mail", ""}, {"web", ""}, {"late", ""}}));
  EXPECT_EQ(loop.run_posted(), 1u);  // the posted write finds the filter gone
}

// The folder is reached without following a link: one planted at its path, or
// above it, is refused, and nothing is written or changed where it leads.
TEST_F(State, AFolderReachedThroughALinkIsRefusedAndLeftAlone) {
  std::string elsewhere = dir.path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), folder.path().c_str()), 0);
  Folder above(dir.path() + "/link/state");
  ASSERT_EQ(symlink(elsewhere.c_str(), (dir.path() + "/link").c_str()), 0);
  for (Folder* f : {&folder, &above}) {
    auto checked = f->check();
    ASSERT_FALSE(checked) << f->path();
    EXPECT_NE(checked.error().message.find("symbolic link"), std::string::npos) << checked.error().message;
    EXPECT_FALSE(f->write("rules.json", "{}", 1));
  }
  filter->setRules(R"({"apps":{}})");
  struct stat st{};
  ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(State, AFolderOrFileThatIsNotTheDaemonsOwnIsRefused) {
  struct Row {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* why;  // empty: accepted
  };
  std::vector<Row> rows = {
      {"a sound folder", [](const std::string& d) { std::ofstream(d + "/rules.json") << "{}"; }, ""},
      {"a folder writable by others", [](const std::string& d) { chmod(d.c_str(), 0777); }, "writable by others"},
      {"a file writable by others",
       [](const std::string& d) {
         std::ofstream(d + "/rules.json") << "{}";
         chmod((d + "/rules.json").c_str(), 0666);
       },
       "writable by others"},
      {"a link among the files", [](const std::string& d) { symlink("/etc/hostname", (d + "/apps.json").c_str()); },
       "symbolic link"},
  };
  if (geteuid() == 0) {
    rows.push_back({"a file of another user",
                    [](const std::string& d) {
                      std::ofstream(d + "/rules.json") << "{}";
                      (void)!chown((d + "/rules.json").c_str(), 65534, 65534);
                    },
                    "not by root"});
    rows.push_back({"a folder of another user", [](const std::string& d) { (void)!chown(d.c_str(), 65534, 65534); },
                    "not by root"});
  }
  for (const auto& [what, spoil, why] : rows) {
    std::filesystem::remove_all(folder.path());
    ASSERT_EQ(mkdir(folder.path().c_str(), 0700), 0);
    spoil(folder.path());
    auto checked = folder.check();
    if (*why == 0) {
      EXPECT_TRUE(checked) << what << ": " << checked.error().message;
    } else {
      ASSERT_FALSE(checked) << what;
      EXPECT_NE(checked.error().message.find(why), std::string::npos) << what << ": " << checked.error().message;
    }
  }
}
