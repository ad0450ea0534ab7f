// The file manager over D-Bus against a private session bus that this test
// starts: ShowItems reaches a stand-in file manager with the file's URL, and
// without a file manager on the bus, or without a bus, the call says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/file_manager_dbus.h"
#include "testkit.h"

extern char** environ;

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

// A session bus of this test's own on a socket file.
struct PrivateBus {
  PrivateBus() {
    address = "unix:path=" + dir.path() + "/bus";
    std::string arg = "--address=" + address;
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", arg.c_str(), nullptr};
    int rc = posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, const_cast<char**>(argv), environ);
    EXPECT_EQ(rc, 0) << "dbus-daemon (package dbus) is needed";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir.path() + "/bus") && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  testkit::TempHome dir;
  std::string address;
  pid_t pid = -1;
};

// Runs the call off this thread while this one serves the stand-in.
bool show(const std::string& path) {
  auto result = std::async(std::launch::async, [path] { return desktop::DbusFileManager().show_item(path); });
  while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return result.get();
}

TEST(FileManagerOverDbus, ShowItemsReachesTheFileManagerAndAnAbsentOneIsReported) {
  PrivateBus bus;
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name, nullptr};
  QCoreApplication qt(argc, argv);

  EXPECT_FALSE(show("/home/u/Downloads/Purlow usage 2026-03-11.csv"));  // nobody owns the name yet

  QDBusConnection server = QDBusConnection::connectToBus(QString::fromStdString(bus.address), "file-manager");
  ASSERT_TRUE(server.isConnected());
  StandIn stand_in;
  ASSERT_TRUE(server.registerVirtualObject("/org/freedesktop/FileManager1", &stand_in));
  ASSERT_TRUE(server.registerService("org.freedesktop.FileManager1"));
  EXPECT_TRUE(show("/home/u/Downloads/Purlow usage 2026-03-11.csv"));
  EXPECT_EQ(stand_in.shown, QStringList{"file:///home/u/Downloads/Purlow%20usage%202026-03-11.csv"});
  server.unregisterService("org.freedesktop.FileManager1");
  QDBusConnection::disconnectFromBus("file-manager");
}

}  // namespace
