// The file manager over D-Bus against a private session bus that this test
// starts: ShowItems reaches a stand-in file manager with the file's URL, and
// without a file manager on the bus the call says so.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdlib>
#include <future>

#include "platform/file_manager_dbus.h"
#include "private_bus.h"

namespace {

// Answers ShowItems as a file manager would, keeping the URLs it was given.
struct StandIn final : QDBusVirtualObject {
  QStringList shown;
  bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
    if (m.member() != "ShowItems") return false;
    shown += m.arguments().value(0).toStringList();
    bus.send(m.createReply());
    return true;
  }
  QString introspect(const QString&) const override { return {}; }
};

// Runs the call off this thread (as the export does) while this one serves the stand-in.
bool show(const std::string& path) {
  auto result = std::async(std::launch::async, [path] { return desktop::DbusFileManager().show_item(path); });
  EXPECT_TRUE(testkit::until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  return result.get();
}

TEST(FileManagerOverDbus, ShowItemsReachesTheFileManagerAndAnAbsentOneIsReported) {
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "dbus-daemon (package dbus) is needed";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
  const std::string path = "/home/u/Downloads/Purlow usage 2026-03-11.csv";

  EXPECT_FALSE(show(path));  // nobody owns the name yet

  QDBusConnection server = bus.connect("file-manager");
  StandIn stand_in;
  ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/FileManager1", &stand_in));
  ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
  EXPECT_TRUE(show(path));
  EXPECT_EQ(stand_in.shown, QStringList{"file:///home/u/Downloads/Purlow%20usage%202026-03-11.csv"});
}

}  // namespace
