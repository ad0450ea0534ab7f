// KDE's colour scheme as its kdeglobals file holds it, read on KDE only; the
// icon theme each desktop's applications draw from.
#include "platform/desktop_theme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "testkit.h"

namespace {

using desktop::KdeColours;

// Breeze Dark's groups as Plasma writes them, with a group of another name
// holding the same keys in between.
const char* BREEZE_DARK =
    "[ColorEffects:Disabled]\nColor=56,56,56\n\n"
    "[Colors:Selection]\nBackgroundNormal=61,174,233\nForegroundNormal=252,252,252\n\n"
    "[Colors:View]\nBackgroundNormal=27,30,32\nForegroundNormal=252,252,252\n\n"
    "[Colors:Window]\nBackgroundAlternate=49,54,59\nBackgroundNormal=42,46,50\n"
    "ForegroundInactive=161,169,177\nForegroundNormal=252,252,252\n\n"
    "[General]\nColorScheme=BreezeDark\n";

TEST(KdeColours, TheWindowAndSelectionGroupsGiveThePalettesColours) {
  struct Case {
    const char* text;
    std::optional<KdeColours> colours;
  };
  for (const Case& c : std::vector<Case>{
           {BREEZE_DARK, KdeColours{0x2A2E32, 0xFCFCFC, 0xA1A9B1, 0x3DAEE9, 0xFCFCFC}},
           // Only the window's background: the rest stays unset.
           {"[Colors:Window]\nBackgroundNormal=239,240,241\n", KdeColours{0xEFF0F1, {}, {}, {}, {}}},
           // Blanks, CR LF, an alpha, the "#RRGGBB" form, flags after the group.
           {"[Colors:Window][$i]\r\n BackgroundNormal = 20, 21 ,22,255\r\nForegroundNormal=#E0E1E2\r\n",
            KdeColours{0x141516, 0xE0E1E2, {}, {}, {}}},
           // A key set twice: the later one.
           {"[Colors:Window]\nBackgroundNormal=1,2,3\nBackgroundNormal=4,5,6\n", KdeColours{0x040506, {}, {}, {}, {}}},
           // Unreadable colours are left unset.
           {"[Colors:Window]\nBackgroundNormal=1,2,3\nForegroundNormal=256,0,0\nForegroundInactive=1,2\n",
            KdeColours{0x010203, {}, {}, {}, {}}},
           // No window background: none.
           {"[Colors:View]\nBackgroundNormal=27,30,32\n", std::nullopt},
           {"[Colors:Window]\nBackgroundNormal=red\n", std::nullopt},
           {"[Colors:Window]\nBackgroundNormal=1,2,3,4,5\n", std::nullopt},
           {"[Colors:Window]\nBackgroundNormal=#12345\n", std::nullopt},
           {"BackgroundNormal=1,2,3\n", std::nullopt},
           {"[Colors:WindowX]\nBackgroundNormal=1,2,3\n", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(desktop::kde_colours_in(c.text), c.colours) << c.text;
  }
}

// The user's kdeglobals is read where the desktop is KDE's, from the
// configuration folder.
TEST(KdeColours, AreReadOnKdeFromTheConfigurationFolder) {
  testkit::TempHome home;
  std::string config = home.path() + "/settings";
  std::filesystem::create_directories(config);
  std::ofstream(config + "/kdeglobals") << BREEZE_DARK;
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* desktops;
    bool kde;
  };
  for (const Case& c : std::vector<Case>{
           {"KDE", true}, {"ubuntu:KDE", true}, {"GNOME", false}, {"KDEX", false}, {"", false}, {nullptr, false}}) {
    if (c.desktops) ::setenv("XDG_CURRENT_DESKTOP", c.desktops, 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");
    EXPECT_EQ(desktop::on_kde(), c.kde) << (c.desktops ? c.desktops : "unset");
    EXPECT_EQ(desktop::kde_colours().has_value(), c.kde) << (c.desktops ? c.desktops : "unset");
  }
  ::setenv("XDG_CURRENT_DESKTOP", "KDE", 1);
  EXPECT_EQ(desktop::kde_colours()->window, 0x2A2E32u);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(desktop::kde_colours(), std::nullopt) << "read from HOME/.config, which holds none";
  std::filesystem::create_directories(home.path() + "/.config");
  std::filesystem::copy_file(config + "/kdeglobals", home.path() + "/.config/kdeglobals");
  EXPECT_EQ(desktop::kde_colours()->window, 0x2A2E32u);
  ::unsetenv("XDG_CURRENT_DESKTOP");
}

// KDE's icon theme from kdeglobals, Qt's default for the others.
TEST(IconTheme, IsKdesOwnOnKdeAndAdwaitaOnOtherDesktops) {
  testkit::TempHome home;
  std::string config = home.path() + "/settings";
  std::filesystem::create_directories(config);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Case {
    const char* desktops;
    const char* kdeglobals;  // none: no file
    std::optional<std::string> theme;
  };
  for (const Case& c : std::vector<Case>{
           {"KDE", "[Icons]\nTheme=Papirus-Dark\n", "Papirus-Dark"},
           {"KDE", "[Icons][$i]\n Theme = breeze-dark \n", "breeze-dark"},
           {"KDE", "[General]\nTheme=other\n", "breeze"},
           {"KDE", "[Icons]\nTheme=\n", "breeze"},
           {"KDE", nullptr, "breeze"},
           {"GNOME", "[Icons]\nTheme=Papirus\n", "Adwaita"},
           {"X-Cinnamon", nullptr, "Adwaita"},
           {"", nullptr, std::nullopt},
           {nullptr, "[Icons]\nTheme=Papirus\n", std::nullopt},
       }) {
    if (c.desktops) ::setenv("XDG_CURRENT_DESKTOP", c.desktops, 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");
    std::filesystem::remove(config + "/kdeglobals");
    if (c.kdeglobals) std::ofstream(config + "/kdeglobals") << c.kdeglobals;
    EXPECT_EQ(desktop::icon_theme(), c.theme) << (c.desktops ? c.desktops : "unset") << " "
                                              << (c.kdeglobals ? c.kdeglobals : "no file");
  }
  ::unsetenv("XDG_CURRENT_DESKTOP");
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
