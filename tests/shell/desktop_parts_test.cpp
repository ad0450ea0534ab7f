// The tray icon's picture and the X11 tray's messages, app icons from desktop
// entries, and the ask of a second launch over a private session bus.
#include <gtest/gtest.h>

#include <QColor>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QWindow>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "framework/harness.h"
#include "kit/ui.h"
#include "private_bus.h"
#include "shell/icons.h"
#include "shell/instance.h"
#include "shell/tray.h"
#include "shell/xembed.h"
#include "testkit.h"

namespace {

TEST(TrayPicture, GlyphIsADropWithBarsCutOut) {
  const QImage& g = tray::glyph();
  ASSERT_EQ(g.size(), QSize(36, 36));
  auto alpha = [&](int x, int y) { return qAlpha(g.pixel(x, y)); };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(10, 22), 255);   // the body
  EXPECT_EQ(alpha(18, 4), 255);    // the point
  EXPECT_EQ(alpha(3, 3), 0);
  EXPECT_EQ(alpha(26, 24), 0);     // the tallest bar is cut out
  EXPECT_EQ(alpha(26, 16), 255);   // above it the drop goes on
}

TEST(TrayPicture, BadgeCountIsDrawnIntoTheIcon) {
  fw::harness::start_qt();
  QColor ink(0x1A, 0x1A, 0x1A);
  QImage plain = tray::picture(0, ink), two = tray::picture(2, ink), three = tray::picture(3, ink);
  auto red = [](const QImage& img) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x)
        if (QColor(img.pixel(x, y)) == QColor(0xFF, 0x33, 0x00) && qAlpha(img.pixel(x, y)) == 255) ++n;
    return n;
  };
  EXPECT_EQ(red(plain), 0);
  EXPECT_GT(red(two), 50);
  EXPECT_NE(two, three);  // the digits differ
  // Away from the badge the glyph is untouched.
  EXPECT_EQ(plain.copy(0, 20, 16, 16), two.copy(0, 20, 16, 16));
}

TEST(TrayPicture, AStoppedServiceShowsABadgeAndSaysSoInTheTooltip) {
  fw::harness::start_qt();
  QColor ink(0x1A, 0x1A, 0x1A);
  QImage plain = tray::picture(0, ink), stopped = tray::picture(0, ink, true), two = tray::picture(2, ink, true);
  EXPECT_NE(stopped, plain);
  EXPECT_EQ(stopped, two);  // the mark stands for both: nothing waits on a stopped service
  EXPECT_EQ(plain.copy(0, 20, 16, 16), stopped.copy(0, 20, 16, 16));
  EXPECT_EQ(tray::tooltip(false).toStdString(), "Purlow");
  EXPECT_EQ(tray::tooltip(true).toStdString(), "Purlow · Not blocking: the filter service stopped");
}

// WCAG contrast ratio of two opaque colours.
double contrast(QColor a, QColor b) {
  auto lum = [](QColor c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  double x = lum(a), y = lum(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The icon reads on a black and on a white panel whichever ink the desktop's
// appearance picks: enough of its pixels stand out from either background.
// A PNG of both inks on the four panels in build/test/shell-png/tray-panels.png.
TEST(TrayPicture, ReadsOnDarkAndLightPanels) {
  fw::harness::start_qt();
  QImage strip(4 * 48, 2 * 48, QImage::Format_RGB32);
  QPainter shown(&strip);
  int row = 0;
  for (QColor ink : {QColor(0x1A, 0x1A, 0x1A), QColor(0xF2, 0xF2, 0xF2)}) {
    int column = 0;
    for (QColor shade : {QColor(Qt::black), QColor(0x30, 0x30, 0x38), QColor(0xDD, 0xDD, 0xDD), QColor(Qt::white)}) {
      shown.fillRect(column * 48, row * 48, 48, 48, shade);
      shown.drawImage(column++ * 48 + 6, row * 48 + 6, tray::picture(row == 0 ? 0 : 3, ink));
    }
    ++row;
    for (QColor panel : {QColor(Qt::black), QColor(Qt::white)}) {
      QImage on(tray::SIZE, tray::SIZE, QImage::Format_RGB32);
      on.fill(panel);
      QPainter(&on).drawImage(0, 0, tray::picture(0, ink));
      int standing_out = 0;
      for (int y = 0; y < on.height(); ++y)
        for (int x = 0; x < on.width(); ++x)
          if (contrast(QColor(on.pixel(x, y)), panel) >= 3) ++standing_out;
      // The drop's outline all round is some 150 pixels.
      EXPECT_GE(standing_out, 150) << ink.name().toStdString() << " on " << panel.name().toStdString();
    }
  }
  shown.end();
  std::filesystem::create_directories(std::string(PURLOW_BIN_DIR) + "/shell-png");
  EXPECT_TRUE(strip.scaled(strip.size() * 3).save(QString(PURLOW_BIN_DIR) + "/shell-png/tray-panels.png"));
}

TEST(TrayProtocol, TheDockRequestNamesTheIconToTheManager) {
  EXPECT_EQ(xembed::selection(0), "_NET_SYSTEM_TRAY_S0");
  EXPECT_EQ(xembed::selection(2), "_NET_SYSTEM_TRAY_S2");
  xcb_client_message_event_t m = xembed::dock_request(0x400001, 301, 0x1200005);
  EXPECT_EQ(m.response_type, XCB_CLIENT_MESSAGE);
  EXPECT_EQ(m.format, 32);
  EXPECT_EQ(m.window, 0x400001u);
  EXPECT_EQ(m.type, 301u);
  EXPECT_EQ(m.data.data32[0], uint32_t{XCB_CURRENT_TIME});
  EXPECT_EQ(m.data.data32[1], xembed::REQUEST_DOCK);
  EXPECT_EQ(m.data.data32[2], 0x1200005u);
  EXPECT_EQ(m.data.data32[3], 0u);
  EXPECT_EQ(m.data.data32[4], 0u);
}

TEST(TrayProtocol, ANewTrayIsKnownByItsAnnouncementAndAGoneOneByItsWindow) {
  constexpr xcb_atom_t MANAGER = 40, SELECTION = 41;
  auto message = [](uint8_t kind, uint8_t format, xcb_atom_t type, uint32_t selection) {
    xcb_client_message_event_t m{};
    m.response_type = kind;
    m.format = format;
    m.type = type;
    m.data.data32[1] = selection;
    return m;
  };
  struct Case {
    const char* what;
    xcb_client_message_event_t event;
    bool announces;
  };
  const Case cases[] = {
      {"MANAGER for the tray's selection", message(XCB_CLIENT_MESSAGE, 32, MANAGER, SELECTION), true},
      {"the same, sent by a client", message(XCB_CLIENT_MESSAGE | 0x80, 32, MANAGER, SELECTION), true},
      {"MANAGER for another selection", message(XCB_CLIENT_MESSAGE, 32, MANAGER, 42), false},
      {"another message", message(XCB_CLIENT_MESSAGE, 32, 43, SELECTION), false},
      {"8-bit data", message(XCB_CLIENT_MESSAGE, 8, MANAGER, SELECTION), false},
      {"another event", message(XCB_PROPERTY_NOTIFY, 32, MANAGER, SELECTION), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(xembed::announces(reinterpret_cast<const xcb_generic_event_t&>(c.event), MANAGER, SELECTION),
              c.announces)
        << c.what;

  auto destroy = [](uint8_t kind, xcb_window_t window) {
    xcb_destroy_notify_event_t d{};
    d.response_type = kind;
    d.event = window;
    d.window = window;
    return d;
  };
  struct Gone {
    const char* what;
    xcb_destroy_notify_event_t event;
    xcb_window_t manager;
    bool gone;
  };
  const Gone gone[] = {
      {"the manager's window destroyed", destroy(XCB_DESTROY_NOTIFY, 0x400001), 0x400001, true},
      {"another window destroyed", destroy(XCB_DESTROY_NOTIFY, 0x400002), 0x400001, false},
      {"no manager", destroy(XCB_DESTROY_NOTIFY, 0), 0, false},
      {"the manager's window unmapped", destroy(XCB_UNMAP_NOTIFY, 0x400001), 0x400001, false},
  };
  for (const Gone& g : gone)
    EXPECT_EQ(xembed::destroyed(reinterpret_cast<const xcb_generic_event_t&>(g.event), g.manager), g.gone) << g.what;
}

TEST(TrayProtocol, NoTrayIsFollowedOffX11) {
  fw::harness::start_qt();
  EXPECT_EQ(xembed::Tray::follow([] {}), nullptr);
}

struct Icons : ::testing::Test {
  Icons() { fw::harness::start_qt(); }
  std::string entry(const std::string& dir, const std::string& file, const std::string& text) {
    testkit::write_file(dir + "/" + file, text);
    return dir + "/" + file;
  }
  testkit::TempHome home;
};

TEST_F(Icons, EntriesFoundByIdProgramOrWindowClassUserFirst) {
  std::string user = home.path() + "/user", system = home.path() + "/system";
  entry(user, "firefox.desktop", "[Desktop Entry]\nExec=/usr/lib/firefox/firefox %u\nIcon=user-firefox\n");
  entry(system, "firefox.desktop", "[Desktop Entry]\nExec=firefox\nIcon=system-firefox\n");
  entry(system, "org.gnome.Terminal.desktop",
        "[Desktop Entry]\nExec=gnome-terminal\nIcon=utilities-terminal\nStartupWMClass=Gnome-terminal-server\n");
  entry(system, "vendor/tool.desktop", "[Desktop Entry]\nExec=\"/opt/x/bin/tool\" --go\nIcon=tool-icon\n");
  entry(system, "hidden.desktop", "[Desktop Entry]\nExec=/usr/bin/sneaky\nIcon=sneaky\nNoDisplay=true\n");
  entry(system, "other.desktop", "[Desktop Action new]\nExec=other-action\nIcon=wrong\n");
  auto index = icons::Index::build({user, system});
  EXPECT_EQ(index.icon_of("firefox"), "user-firefox");
  EXPECT_EQ(index.icon_of("Firefox"), "user-firefox");
  EXPECT_EQ(index.icon_of("gnome-terminal-server"), "utilities-terminal");
  EXPECT_EQ(index.icon_of("vendor-tool"), "tool-icon");
  EXPECT_EQ(index.icon_of("tool"), "tool-icon");
  // A hidden entry is found by its own id only; a command-line tool has none.
  EXPECT_EQ(index.icon_of("sneaky"), std::nullopt);
  EXPECT_EQ(index.icon_of("hidden"), "sneaky");
  EXPECT_EQ(index.icon_of("other-action"), std::nullopt);
  EXPECT_EQ(index.icon_of("curl"), std::nullopt);
}

TEST_F(Icons, AnIconFileBecomesA64PixelPng) {
  QImage square(128, 96, QImage::Format_ARGB32);
  square.fill(Qt::blue);
  std::string path = home.path() + "/app.png";
  ASSERT_TRUE(square.save(QString::fromStdString(path)));
  auto image = icons::render(path);
  ASSERT_TRUE(image);
  QImage back;
  ASSERT_TRUE(back.loadFromData(reinterpret_cast<const uchar*>(image->bytes->data()),
                                static_cast<int>(image->bytes->size()), "PNG"));
  EXPECT_EQ(back.width(), 64);
  EXPECT_EQ(icons::render(home.path() + "/missing.png"), std::nullopt);
  EXPECT_EQ(icons::render("no-such-theme-icon-name"), std::nullopt);
}

// An Icon key names an icon of the desktop's icon theme (Adwaita on GNOME),
// which the app knows without Qt's theme plug-ins.
TEST_F(Icons, ThemeIconsComeFromTheDesktopsIconTheme) {
  std::string icons = home.path() + "/icons", apps = icons + "/Adwaita/48x48/apps";
  testkit::write_file(icons + "/Adwaita/index.theme",
                      "[Icon Theme]\nName=Adwaita\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n");
  std::filesystem::create_directories(apps);
  QImage square(48, 48, QImage::Format_ARGB32);
  square.fill(Qt::red);
  ASSERT_TRUE(square.save(QString::fromStdString(apps + "/purlow-probe-tool.png")));
  const QStringList paths = QIcon::themeSearchPaths();
  const QString theme = QIcon::themeName();
  QIcon::setThemeSearchPaths(QStringList{QString::fromStdString(icons)} + paths);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  icons::install();
  EXPECT_TRUE(icons::render("purlow-probe-tool").has_value()) << QIcon::themeName().toStdString();
  ::unsetenv("XDG_CURRENT_DESKTOP");
  QIcon::setThemeSearchPaths(paths);
  QIcon::setThemeName(theme);
}

// A program installed while the app runs gets its icon: a new entry in the
// applications folder replaces the letter badge, and the windows redraw.
// The same where the user's applications folder is made after the start,
// as a new user's is: its parent is watched until it comes.
TEST_F(Icons, AnEntryAddedWhileRunningIsPickedUp) {
  for (bool folder_at_start : {true, false}) {
    SCOPED_TRACE(folder_at_start ? "folder there" : "folder made later");
    std::string apps = home.path() + "/.local/share/applications";
    std::filesystem::remove_all(home.path() + "/.local");
    if (folder_at_start) std::filesystem::create_directories(apps);
    QImage square(64, 64, QImage::Format_ARGB32);
    square.fill(Qt::green);
    ASSERT_TRUE(square.save(QString::fromStdString(home.path() + "/newtool.png")));
    fw::harness::TestApp t;
    int redraws = 0;
    auto counting = t.app.on_refresh_windows([&] { ++redraws; });
    icons::install();
    auto watch = icons::watch_entries(t.app);
    EXPECT_EQ(ui::icon_cache().get("newtool"), std::nullopt);
    std::filesystem::create_directories(apps);
    entry(apps, "newtool.desktop", "[Desktop Entry]\nExec=newtool\nIcon=" + home.path() + "/newtool.png\n");
    EXPECT_TRUE(testkit::until([&] { return redraws > 0; }));
    EXPECT_TRUE(ui::icon_cache().get("newtool").has_value());
  }
}

TEST(WindowIcon, EveryWindowCarriesTheLogoAndTheDesktopEntrysName) {
  fw::harness::start_qt();
  icons::identify_windows();
  EXPECT_EQ(QGuiApplication::desktopFileName(), "purlow");
  QWindow window;
  QIcon icon = window.icon();
  for (int size : {16, 32, 48, 128}) {
    QImage at = icon.pixmap(size, size).toImage();
    ASSERT_EQ(at.size(), QSize(size, size)) << size;
    // The logo's middle is opaque; its corners are not.
    EXPECT_EQ(qAlpha(at.pixel(size / 2, size / 2)), 255) << size;
    EXPECT_LT(qAlpha(at.pixel(0, 0)), 255) << size;
  }
}

// Whether the process has mapped a file whose path holds `part`, and how many
// threads it runs.
bool mapped(const std::string& part) {
  std::ifstream maps("/proc/self/maps");
  std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return text.find(part) != std::string::npos;
}
size_t threads() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// The logo is read at the sizes wanted and nothing stays behind: no image
// plugins and no threads converting the full-size picture.
TEST(WindowIcon, IsMadeWithoutImagePluginsOrThreads) {
  fw::harness::start_qt();
  bool plugins_before = mapped("/imageformats/");
  size_t before = threads();
  icons::identify_windows();
  EXPECT_EQ(threads(), before);
  // ctest runs each test in a process of its own; run together, an earlier
  // test may have loaded the plugins already.
  if (plugins_before) GTEST_SKIP() << "the image plugins were loaded before this test";
  EXPECT_FALSE(mapped("/imageformats/"));
}

TEST(SecondLaunch, AsksTheRunningAppForItsWindowWithTheDesktopsActivationToken) {
  fw::harness::start_qt();
  testkit::PrivateBus bus;
  ASSERT_TRUE(bus.up());
  EXPECT_FALSE(instance::ask_to_open(bus.connect("second"), "none"));
  std::vector<QString> tokens;
  {
    instance::Listener running(bus.connect("first"), [&](const QString& token) { tokens.push_back(token); });
    ASSERT_TRUE(running.serving());
    // The ask blocks its caller, so it goes from a thread of its own.
    for (const char* token : {"kwin-4711", ""}) {
      bool answered = false;
      std::thread second([&] {
        answered = instance::ask_to_open(QDBusConnection::connectToBus(bus.address(), QStringLiteral("third-") + token), token);
      });
      size_t before = tokens.size();
      EXPECT_TRUE(testkit::until([&] { return tokens.size() == before + 1; }));
      second.join();
      EXPECT_TRUE(answered);
    }
  }
  EXPECT_EQ(tokens, (std::vector<QString>{"kwin-4711", ""}));
  // The name goes with the running app.
  EXPECT_FALSE(instance::ask_to_open(bus.connect("fourth"), ""));
}

TEST(SecondLaunch, TheTokenIsTheDesktopsActivationTokenOrElseTheStartupId) {
  struct Case {
    const char* activation;
    const char* startup;
    const char* token;
  };
  const Case cases[] = {{"wl-1", "x11-1", "wl-1"}, {nullptr, "x11-1", "x11-1"}, {"", "x11-1", "x11-1"}, {nullptr, nullptr, ""}};
  for (const Case& c : cases) {
    c.activation ? setenv("XDG_ACTIVATION_TOKEN", c.activation, 1) : unsetenv("XDG_ACTIVATION_TOKEN");
    c.startup ? setenv("DESKTOP_STARTUP_ID", c.startup, 1) : unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(instance::launch_token(), c.token) << (c.activation ? c.activation : "-") << (c.startup ? c.startup : "-");
  }
  unsetenv("XDG_ACTIVATION_TOKEN");
  unsetenv("DESKTOP_STARTUP_ID");
}

TEST(SecondLaunch, TheLockIsHeldByTheFirst) {
  testkit::TempHome home;
  std::filesystem::create_directories(home.data());
  EXPECT_EQ(instance::take_lock(), instance::Lock::Taken);
  // flock locks belong to the open file: a second open in this process is refused too.
  EXPECT_EQ(instance::take_lock(), instance::Lock::Held);
}

}  // namespace
