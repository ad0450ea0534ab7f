// Notifications: request identifiers and their app part, the D-Bus notifier
// against a notification service of the test's own on a private bus, and the
// standard-error line without a service.
#include "shell/notifier.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <memory>

#include "fake_notifications.h"
#include "framework/harness.h"
#include "framework/qt_loop.h"
#include "private_bus.h"
#include "testkit.h"

namespace {

using testkit::until;

// Declared first: the first post of the process uses the counter value 0.
TEST(RequestIds, CountFromZeroAndCarryTheAppAfterUnitSeparator) {
  desktop::RecordingNotifier rec;
  desktop::ScopedNotifier scoped(rec);
  desktop::post("Connection lost");
  desktop::post("Safari wants example.com", std::pair<std::string, std::string>("ask", "Safari"));
  desktop::post("New app", std::pair<std::string, std::string>("app", "a\x1f" "b"));
  auto n = rec.notices();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[0].id, "purlow-0");
  EXPECT_FALSE(n[0].category);
  EXPECT_EQ(n[1].id, "purlow-1\x1fSafari");
  EXPECT_EQ(n[1].category, "ask");
  EXPECT_EQ(n[1].title, "Purlow");
  // An app name holding U+001F is cut there in the answer.
  EXPECT_EQ(notify::app_of(n[2].id), "a");
}

TEST(RequestIds, AppPartOfAnIdentifier) {
  struct Case {
    std::string id;
    std::optional<std::string> app;
  } cases[] = {
      {"purlow-0", std::nullopt},
      {"purlow-3\x1f", std::nullopt},
      {"purlow-3\x1fSafari", "Safari"},
      {"purlow-3\x1f\x1fSafari", std::nullopt},
      {"purlow-3\x1fMy App\x1frest", "My App"},
  };
  for (auto& c : cases) EXPECT_EQ(notify::app_of(c.id), c.app) << c.id;
}

TEST(Markup, EscapesWhatMarkupReads) {
  EXPECT_EQ(notify::escape("<b>a & \"b\" 'c'</b>"), "&lt;b&gt;a &amp; &quot;b&quot; &apos;c&apos;&lt;/b&gt;");
  EXPECT_EQ(notify::escape("plain.example.com"), "plain.example.com");
}

// A notifier on a private bus with the test's service beside it.
struct Bus : ::testing::Test {
  Bus() { fw::harness::start_qt(); }
  void serve(QStringList caps) {
    ASSERT_TRUE(bus.up());
    ASSERT_TRUE(server.serve(bus.connect("server"), caps));
  }
  std::unique_ptr<notify::DBusNotifier> notifier() {
    answers.receive(fg, [this](shell::Answer a) { got.push_back(std::move(a)); });
    return std::make_unique<notify::DBusNotifier>(bus.connect("client"), answers.sender(), &unserved);
  }
  testkit::PrivateBus bus;
  testkit::FakeNotifications server;
  fw::QtForeground fg;
  shell::Answers answers;
  std::vector<shell::Answer> got;
  desktop::RecordingNotifier unserved;  // what no service took
};

TEST_F(Bus, AskCarriesAllowAndBlockAndTheAnswerComesBackWithTheApp) {
  serve({"actions", "body", "body-markup"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("<Safari> & co wants a.example", std::pair<std::string, std::string>("ask", "<Safari> & co"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 1; }));
  auto& call = server.calls[0];
  EXPECT_EQ(call.app, "Purlow");
  EXPECT_EQ(call.summary, "Purlow");
  EXPECT_EQ(call.body, "&lt;Safari&gt; &amp; co wants a.example");
  EXPECT_EQ(call.actions, (QStringList{"default", "Open", "allow", "Allow", "block", "Block"}));
  // A question stays until answered; the server shows Purlow's icon and entry.
  EXPECT_EQ(call.timeout, 0);
  EXPECT_EQ(call.hints.value("resident"), QVariant(true));
  EXPECT_EQ(call.hints.value("desktop-entry"), QVariant("purlow"));
  EXPECT_EQ(call.icon, "purlow");
  EXPECT_TRUE(n->reaches_desktop());

  server.Invoke(call.id, "block");
  ASSERT_TRUE(until([&] { return got.size() == 1; }));
  EXPECT_EQ(got[0], (shell::Answer{"block", "<Safari> & co"}));
}

TEST_F(Bus, ClickOnTheNotificationIsTheDefaultActionOnlyWithAnApp) {
  serve({"actions", "body"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Connection lost");
  desktop::post("Mail used the network", std::pair<std::string, std::string>("app", "Mail & Co"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 2; }));
  EXPECT_TRUE(server.calls[0].actions.isEmpty());
  // Other notices go when the server's timeout says so.
  for (const auto& call : server.calls) {
    EXPECT_EQ(call.timeout, -1);
    EXPECT_FALSE(call.hints.contains("resident"));
    EXPECT_EQ(call.hints.value("desktop-entry"), QVariant("purlow"));
  }
  // No markup on this server: the body goes as it is.
  EXPECT_EQ(server.calls[1].body, "Mail used the network");
  EXPECT_EQ(server.calls[1].actions,
            (QStringList{"default", "Open", "block", "Block", "block-here", "Block on this network"}));

  server.Invoke(server.calls[0].id, "default");
  server.Invoke(server.calls[1].id, "default");
  ASSERT_TRUE(until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<shell::Answer>{{shell::DEFAULT_ACTION, "Mail & Co"}}));
}

// A server that keeps closed notices (a history) can still deliver their answers.
TEST_F(Bus, AnAnswerAfterTheNoticeClosedStillCounts) {
  serve({"actions"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Safari wants a.example", std::pair<std::string, std::string>("ask", "Safari"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 1; }));
  emit server.NotificationClosed(server.calls[0].id, 1);  // expired
  server.Invoke(server.calls[0].id, "allow");
  ASSERT_TRUE(until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<shell::Answer>{{"allow", "Safari"}}));
}

// A question's notice is withdrawn once it is no longer open, also one the
// service had not yet numbered; its buttons then change nothing and say so.
// The app's other notices stay.
TEST_F(Bus, AWithdrawnQuestionIsClosedAndItsButtonsDoNothing) {
  serve({"actions"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Safari wants a.example", std::pair<std::string, std::string>("ask", "Safari"));
  desktop::post("Safari used the network", std::pair<std::string, std::string>("app", "Safari"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 2; }));
  desktop::post("Mail wants b.example", std::pair<std::string, std::string>("ask", "Mail"));
  desktop::withdraw("Mail");  // before the service answered
  ASSERT_TRUE(until([&] { return server.calls.size() == 3 && server.closed.size() == 1; }));
  EXPECT_EQ(server.closed, (std::vector<uint>{server.calls[2].id}));
  desktop::withdraw("Safari");
  ASSERT_TRUE(until([&] { return server.closed.size() == 2; }));
  EXPECT_EQ(server.closed[1], server.calls[0].id);

  server.Invoke(server.calls[0].id, "block");  // from the server's history
  ASSERT_TRUE(until([&] { return server.calls.size() == 4; }));
  EXPECT_EQ(server.calls[3].body, "Safari: that question was already answered or has ended; nothing was changed.");
  server.Invoke(server.calls[1].id, "block");  // not a question: still acts
  ASSERT_TRUE(until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<shell::Answer>{{"block", "Safari"}}));
}

// Quitting withdraws every question still open, before the app is gone.
TEST_F(Bus, QuittingWithdrawsTheOpenQuestions) {
  serve({"actions"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Safari wants a.example", std::pair<std::string, std::string>("ask", "Safari"));
  desktop::post("Mail wants b.example", std::pair<std::string, std::string>("ask", "Mail"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 2; }));
  desktop::withdraw("Mail");
  ASSERT_TRUE(until([&] { return server.closed.size() == 1; }));
  n->withdraw_all();
  EXPECT_EQ(server.closed, (std::vector<uint>{server.calls[1].id, server.calls[0].id}));
}

TEST_F(Bus, OnlyTheServiceItselfCanAnswer) {
  serve({"actions"});
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Safari wants a.example", std::pair<std::string, std::string>("ask", "Safari"));
  ASSERT_TRUE(until([&] { return server.calls.size() == 1; }));
  // Another client of the bus sends the service's signal under its own name.
  auto forged = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                           "ActionInvoked");
  forged << server.calls[0].id << QString("allow");
  ASSERT_TRUE(bus.connect("intruder").send(forged));
  server.Invoke(server.calls[0].id, "block");
  ASSERT_TRUE(until([&] { return !got.empty(); }));
  EXPECT_EQ(got, (std::vector<shell::Answer>{{"block", "Safari"}}));
}

TEST_F(Bus, WithoutAServiceEveryNoticeFallsBack) {
  ASSERT_TRUE(bus.up());
  auto n = notifier();
  desktop::ScopedNotifier scoped(*n);
  desktop::post("Connection lost");
  desktop::post("Safari wants a.example", std::pair<std::string, std::string>("ask", "Safari"));
  ASSERT_TRUE(until([&] { return unserved.notices().size() == 2; }));
  EXPECT_EQ(unserved.bodies(), (std::vector<std::string>{"Connection lost", "Safari wants a.example"}));
  // The Alerts pane says notifications can't be shown.
  EXPECT_FALSE(n->reaches_desktop());
}

// The standard-error line says what is missing: the session bus, or a
// notification service on it.
TEST(NoService, TheBodyGoesToStandardErrorNamingWhatIsMissing) {
  fw::harness::start_qt();
  shell::Answers answers;
  notify::DBusNotifier n(QDBusConnection::connectToBus("unix:path=/nonexistent/bus", "nowhere"), answers.sender());
  testkit::CaptureStderr err;
  n.show({"purlow-9", "Purlow", "Connection lost", std::nullopt, std::nullopt});
  QCoreApplication::processEvents();
  EXPECT_EQ(err.take(), "Purlow: Connection lost (no session bus for notifications)\n");
  EXPECT_FALSE(n.reaches_desktop());

  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.up());
  notify::DBusNotifier served(bus.connect("client"), answers.sender());
  testkit::CaptureStderr err2;
  served.show({"purlow-10", "Purlow", "Connection lost", std::nullopt, std::nullopt});
  ASSERT_TRUE(until([&] { return !err2.peek().empty(); }));
  EXPECT_EQ(err2.take(), "Purlow: Connection lost (no notification service on the session bus)\n");
}

}  // namespace
