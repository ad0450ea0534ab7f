#include "framework/qt_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

#include "framework/app.h"

namespace {

TEST(QtLoop, PostsFromOtherThreadsAndFiresTimersInOrder) {
  int argc = 1;
  char name[] = "qt_loop_test";
  char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  fw::QtForeground fg;
  fw::Background bg(2);
  fw::App app(fg, bg);

  std::vector<std::string> events;
  // Ends the loop once all four have landed (a long limit only guards a hang).
  auto record = [&](std::string e) {
    events.push_back(std::move(e));
    if (events.size() == 4) QCoreApplication::quit();
  };
  auto main_id = std::this_thread::get_id();
  bool posted_on_main = false;
  std::thread t([&] { fg.post([&] { posted_on_main = std::this_thread::get_id() == main_id; record("post"); }); });
  t.join();
  fg.after(fw::seconds(0.02), [&] { record("b"); });
  auto cancelled = fg.after(fw::seconds(0.01), [&] { record("cancelled"); });
  fg.cancel(cancelled);
  fg.after(fw::seconds(0.01), [&] { record("a"); });
  app.spawn([] { return 7; }, [&](int v, fw::App&) { record("bg" + std::to_string(v)); });
  fg.after(fw::seconds(60), [] { QCoreApplication::quit(); });
  qt.exec();

  EXPECT_TRUE(posted_on_main);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "post");
  // the background result and the timers all land, timers in their order
  auto pos = [&](const std::string& s) { return std::find(events.begin(), events.end(), s) - events.begin(); };
  EXPECT_LT(pos("a"), pos("b"));
  EXPECT_LT(pos("bg7"), 4);
}

// The periodic loops (a second and more) end their waits on whole seconds,
// so that those due in one second wake the app once; shorter waits
// (animation frames, tooltips) end on time.
TEST(QtLoop, LongWaitsEndOnWholeSecondsShortOnesOnTime) {
  struct Case {
    double seconds;
    Qt::TimerType kind;
  };
  for (auto [seconds, kind] : {Case{0, Qt::PreciseTimer}, Case{1.0 / 60, Qt::PreciseTimer}, Case{0.5, Qt::PreciseTimer},
                               Case{0.999, Qt::PreciseTimer}, Case{1, Qt::VeryCoarseTimer}, Case{5, Qt::VeryCoarseTimer},
                               Case{60, Qt::VeryCoarseTimer}})
    EXPECT_EQ(fw::timer_kind(fw::seconds(seconds)), kind) << seconds;
}

}  // namespace
