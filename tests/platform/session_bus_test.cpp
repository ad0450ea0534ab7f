// Which session bus addresses the app takes: only a unix: socket to connect
// to. An address that would make the D-Bus library start a program (given
// outright, or pieced together from XDG_RUNTIME_DIR) starts nothing and
// leaves the app without a session bus; a socket's address connects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/session_bus.h"
#include "private_bus.h"

namespace {

TEST(SessionBusAddress, OnlyAUnixSocketToConnectToIsTaken) {
  struct Row {
    const char* address;
    bool taken;
  };
  for (const auto& [address, taken] : std::initializer_list<Row>{
           {"unix:path=/run/user/1500/bus", true},
           {"unix:path=/tmp/bus%3bx,guid=0123456789abcdef0123456789abcdef", true},
           {"unix:abstract=/tmp/dbus-XYZ", true},
           {"unix:path=/run/user/1500/bus;unix:abstract=bus", true},
           {"unixexec:path=/home/u/program", false},
           {"unixexec:path=/home/u/program,argv1=x", false},
           {"unix:path=/run/user/1500/bus;unixexec:path=/home/u/program", false},
           {"autolaunch:", false},
           {"autolaunch:scope=*user", false},
           {"tcp:host=127.0.0.1,port=4000", false},
           {"nonce-tcp:host=127.0.0.1,port=4000", false},
           {"launchd:env=X", false},
           {"systemd:", false},
           {"unix:tmpdir=/tmp", false},
           {"unix:dir=/tmp", false},
           {"unix:runtime=yes", false},
           {"unix:path=/a,abstract=b", false},
           {"unix:path=/a,path=/b", false},
           {"unix:path=", false},
           {"unix:", false},
           {"unix:path=/a;", false},
           {"", false},
       }) {
    auto result = desktop::connectable(address);
    EXPECT_EQ(result.ok(), taken) << address;
    if (!result) {
      EXPECT_EQ(result.error().message.find('\n'), std::string::npos) << address;
    }
  }
}

class SessionBus : public ::testing::Test {
 protected:
  void SetUp() override { no_bus_named(); }
  void TearDown() override { forget_the_bus(); }
  static void no_bus_named() {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
  }
  // session_bus() connects once; the next case connects afresh.
  static void forget_the_bus() { QDBusConnection::disconnectFromBus(QStringLiteral("purlow-session")); }
  int argc = 1;
  char name[5] = "test";
  char* argv[2] = {name, nullptr};
  QCoreApplication qt{argc, argv};
  const std::string ran = ::testing::TempDir() + "session_bus_ran." + std::to_string(getpid());
};

TEST_F(SessionBus, AnAddressThatWouldStartAProgramStartsNothing) {
  // sh -c "touch RAN": what follows the address in a runtime folder's bus
  // path ("/bus") is one more argument, sh's $0.
  const std::string program = "unixexec:path=/bin/sh,argv1=-c,argv2=touch%20" + ran;
  struct Row {
    const char* variable;
    std::string value;
  };
  for (const auto& [variable, value] : std::initializer_list<Row>{
           {"DBUS_SESSION_BUS_ADDRESS", program},
           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus;" + program},
           {"XDG_RUNTIME_DIR", "/nonexistent;" + program + ",argv3="},
       }) {
    no_bus_named();
    setenv(variable, value.c_str(), 1);
    EXPECT_FALSE(desktop::session_bus().isConnected()) << variable << "=" << value;
    EXPECT_FALSE(std::filesystem::exists(ran)) << variable << "=" << value;
    std::filesystem::remove(ran);
    forget_the_bus();
  }
}

TEST_F(SessionBus, AUnixSocketsAddressConnects) {
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "dbus-daemon (package dbus) is needed";
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8().constData(), 1);
  EXPECT_TRUE(desktop::session_bus().isConnected()) << bus.address().toStdString();
}

}  // namespace
