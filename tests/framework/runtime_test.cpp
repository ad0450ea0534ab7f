/*
 * Checks the app runtime that views and loops run on: globals created on first access, observer
 * runs batched until the outermost update ends, watch hooks posted when a value gains its first
 * observer, background results applied on the main thread, weak handles, virtual-clock timers and
 * channels. Each fixture test drives a ManualLoop by hand, so nothing posted runs until the test
 * calls run_posted, settle or advance_seconds. The App sits in a unique_ptr so a test can destroy
 * it mid-way and check what still arrives afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "framework/app.h"
#include "framework/channel.h"

namespace {

// The default n of 0 lets tests tell a freshly created global from one that was set.
struct Counter {
  int n = 0;
};
struct Other {
  std::string s;
};

// Members are destroyed in reverse order, so the App goes before bg and loop that it was built on.
struct Runtime : ::testing::Test {
  fw::ManualLoop loop;
  fw::Background bg{2};
  std::unique_ptr<fw::App> app = std::make_unique<fw::App>(loop, bg);
};

TEST_F(Runtime, GlobalIsCreatedOnceWithItsDefault) {
  EXPECT_FALSE(app->has_global<Counter>());
  // The first global<Counter>() call creates the value, so has_global flips to true only after
  // this line.
  EXPECT_EQ(app->global<Counter>().n, 0);
  app->global<Counter>().n = 3;
  EXPECT_TRUE(app->has_global<Counter>());
  EXPECT_EQ(app->try_global<Counter>()->n, 3);
  EXPECT_EQ(app->try_global<Other>(), nullptr);
}

TEST_F(Runtime, NestedUpdatesRunEachObserverOnceWhenTheOutermostEnds) {
  int counter_runs = 0, other_runs = 0, seen = -1;
  // The observer reads the value when it runs, so seen shows the last write (2), not the first
  // (1).
  auto s1 = app->observe_global<Counter>([&](fw::App& a) {
    ++counter_runs;
    seen = a.global<Counter>().n;
  });
  auto s2 = app->observe_global<Other>([&](fw::App&) { ++other_runs; });
  // Three updates touch two globals, yet each observer runs once, and only after this outer call
  // returns.
  app->update_global<Counter>([&](Counter& c, fw::App& a) {
    c.n = 1;
    a.update_global<Counter>([](Counter& c2, fw::App&) { c2.n = 2; });
    a.update_global<Other>([](Other& o, fw::App&) { o.s = "x"; });
    EXPECT_EQ(counter_runs, 0);  // nothing runs inside the update
  });
  EXPECT_EQ(counter_runs, 1);
  EXPECT_EQ(other_runs, 1);
  EXPECT_EQ(seen, 2);
}

TEST_F(Runtime, DroppedSubscriptionStopsObserving) {
  int runs = 0;
  {
    auto s = app->observe_global<Counter>([&](fw::App&) { ++runs; });
    // This set runs while s is alive; s is destroyed at the end of the block, so the later set
    // leaves runs at 1.
    app->set_global(Counter{1});
  }
  app->set_global(Counter{2});
  EXPECT_EQ(runs, 1);
}

// A value kept coarsely while no one looks catches up when a view starts
// showing it: the hook runs once per first observer, after the observer's
// owner is whole, and not for the second observer or after it was dropped.
TEST_F(Runtime, AValueGainingItsFirstObserverRunsItsWatchHooksLater) {
  std::vector<std::string> seen;
  bool observer_in_place = false;
  // The hook records "watched" only if it runs after observe_global has returned and the value
  // counts as observed.
  auto hook = app->on_watched<Counter>([&](fw::App& a) {
    seen.push_back(observer_in_place && a.observed<Counter>() ? "watched" : "too early");
  });
  EXPECT_FALSE(app->observed<Counter>());
  {
    auto first = app->observe_global<Counter>([](fw::App&) {});
    EXPECT_TRUE(seen.empty());  // posted, not run inside the subscription
    observer_in_place = true;
    auto second = app->observe_global<Counter>([](fw::App&) {});
    auto other = app->observe_global<Other>([](fw::App&) {});
    // One posted hook run covers first, second and other: only the first Counter observer posted.
    loop.run_posted();
    EXPECT_EQ(seen, std::vector<std::string>{"watched"});
  }
  // Both Counter subscriptions left scope, so again below is a first observer once more and posts
  // a second run.
  EXPECT_FALSE(app->observed<Counter>());
  auto again = app->observe_global<Counter>([](fw::App&) {});
  loop.run_posted();
  EXPECT_EQ(seen, (std::vector<std::string>{"watched", "watched"}));
  {
    // more joins while again exists, so it posts nothing.
    auto more = app->observe_global<Counter>([](fw::App&) {});
  }
  again.reset();
  // again was the only observer, so late is a first observer and posts, but the hook is gone
  // before that post runs.
  auto late = app->observe_global<Counter>([](fw::App&) {});
  hook.reset();  // dropped before the posted run
  loop.run_posted();
  EXPECT_EQ(seen.size(), 2u);
}

// A value holding a subscription, as the open windows hold their views'.
struct Holding {
  fw::Subscription s;
};

TEST_F(Runtime, AValueMayDropItsSubscriptionsWhenTheAppEnds) {
  int runs = 0;
  app->global<Holding>().s = app->observe_global<Counter>([&](fw::App&) { ++runs; });
  app->set_global(Counter{1});
  // Destroying the App destroys Holding, whose subscription drops while the App's observers still
  // exist; runs stays 1.
  app.reset();  // the subscription drops while the observers still exist
  EXPECT_EQ(runs, 1);
}

TEST_F(Runtime, ObserverThatUpdatesAnotherValueNotifiesItsObservers) {
  int other_runs = 0;
  auto s1 = app->observe_global<Counter>(
      [](fw::App& a) { a.update_global<Other>([](Other& o, fw::App&) { o.s += "!"; }); });
  auto s2 = app->observe_global<Other>([&](fw::App&) { ++other_runs; });
  app->set_global(Counter{5});
  EXPECT_EQ(other_runs, 1);
  EXPECT_EQ(app->global<Other>().s, "!");
}

TEST_F(Runtime, BackgroundResultIsAppliedOnTheMainThread) {
  auto main_id = std::this_thread::get_id();
  std::thread::id worker_id, apply_id;
  // The first lambda runs away from the main thread; its result, 41, reaches the second only
  // through the loop.
  app->spawn(
      [&] {
        worker_id = std::this_thread::get_id();
        return 41;
      },
      [&](int v, fw::App& a) {
        apply_id = std::this_thread::get_id();
        a.update_global<Counter>([&](Counter& c, fw::App&) { c.n = v + 1; });
      });
  EXPECT_EQ(app->global<Counter>().n, 0);  // not applied before the loop runs
  // After settle the apply step has run on the main thread: 41 + 1 = 42.
  loop.settle(bg);
  EXPECT_EQ(app->global<Counter>().n, 42);
  EXPECT_NE(worker_id, main_id);
  EXPECT_EQ(apply_id, main_id);
}

TEST_F(Runtime, ResultIsDroppedWhenTheAppIsGone) {
  bool applied = false;
  app->spawn([] { return 1; }, [&](int, fw::App&) { applied = true; });
  // Waiting here makes sure the result is already posted before the App dies, so the posted apply
  // meets no App.
  bg.wait_idle();
  app.reset();
  loop.run_posted();
  EXPECT_FALSE(applied);
}

TEST_F(Runtime, WeakHandleFailsOnceTheAppIsGone) {
  fw::WeakApp weak = app->weak();
  EXPECT_TRUE(weak.update<Counter>([](Counter& c, fw::App&) { c.n = 1; }));
  // Once the App is destroyed the handle tests false and update reports failure instead of
  // running.
  app.reset();
  EXPECT_FALSE(weak);
  EXPECT_FALSE(weak.update<Counter>([](Counter& c, fw::App&) { c.n = 2; }));
}

// A loop in the style the app uses: one pass, then the next one second later,
// ending once the application is gone.
void tick(fw::WeakApp weak) {
  // A failed update ends the chain; otherwise the next pass is scheduled one second later.
  if (!weak.update<Counter>([](Counter& c, fw::App&) { ++c.n; })) return;
  weak.get()->after(fw::seconds(1), [weak](fw::App&) { tick(weak); });
}

TEST_F(Runtime, OneHundredTwentyTicksUnderTheVirtualClock) {
  int64_t start = loop.clock().wall();
  app->after(fw::seconds(1), [](fw::App& a) { tick(a.weak()); });
  // The first tick fires at 1 s and each reschedules 1 s later, so ticks land at 1, 2, … 120: n is
  // 120.
  loop.advance_seconds(120);
  EXPECT_EQ(app->global<Counter>().n, 120);
  EXPECT_EQ(loop.clock().wall() - start, 120);
  EXPECT_EQ(platform::clock().wall() - start, 120);  // the virtual clock is the process clock
  // Half a second more reaches no tick, since the next is due at 121.
  loop.advance_seconds(0.5);
  EXPECT_EQ(app->global<Counter>().n, 120);
  app.reset();
  // The tick due at 121 finds no App, does not reschedule, so no timer is left.
  loop.advance_seconds(10);  // the pending timer fires into nothing and the loop ends
  EXPECT_EQ(loop.pending_timers(), 0u);
}

TEST_F(Runtime, TimersFireInTimeOrderAndCanBeCancelled) {
  std::vector<int> order;
  loop.after(fw::seconds(3), [&] { order.push_back(3); });
  auto id = loop.after(fw::seconds(2), [&] { order.push_back(2); });
  loop.after(fw::seconds(1), [&] { order.push_back(1); });
  loop.after(fw::seconds(1), [&] { order.push_back(11); });
  // The 2-second timer is cancelled; the two 1-second timers fire in the order they were added.
  loop.cancel(id);
  // At 2.5 s only the 1-second timers have fired; the 3-second one fires once the clock passes 3.
  loop.advance_seconds(2.5);
  EXPECT_EQ(order, (std::vector<int>{1, 11}));
  loop.advance_seconds(1);
  EXPECT_EQ(order, (std::vector<int>{1, 11, 3}));
}

TEST(Channel, DeliversInOrderFromOtherThreadsIncludingMessagesSentBeforeReceiving) {
  fw::ManualLoop loop;
  fw::Channel<int> ch;
  auto tx = ch.sender();
  // Sent before receive is called: the channel keeps it until a receiver is attached.
  tx.send(1);
  std::thread t([tx] {
    for (int i = 2; i <= 100; ++i) tx.send(i);
  });
  t.join();
  std::vector<int> got;
  ch.receive(loop, [&](int v) { got.push_back(v); });
  loop.run_posted();
  ASSERT_EQ(got.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i + 1);
  // Messages sent after receive was set up also arrive through the loop.
  tx.send(101);
  loop.run_posted();
  EXPECT_EQ(got.back(), 101);
}

TEST(Channel, SenderOutlivingTheChannelFailsQuietly) {
  fw::Channel<int>::Sender tx;
  {
    fw::Channel<int> ch;
    tx = ch.sender();
    EXPECT_TRUE(tx.send(1));
  }
  // The channel is gone, so send returns false instead of failing loudly.
  EXPECT_FALSE(tx.send(2));
}

}  // namespace
