// The alert on a window: its texts and layout on the laid-out tree, the
// keyboard's button and the answers keys, clicks and a close give, its
// window options, and PNGs in both palettes.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QWindow>
#include <optional>
#include <vector>

#include "framework/host.h"
#include "kit_app.h"
#include "shell/alert.h"

namespace {

using fw::harness::TestWindow;

const updater::Alert OFFER{"Purlow 2.0.10 is available", "You have 2.0.5. Install it and restart Purlow?",
                           {"Install", "Later"}};

struct AlertWindow : KitApp {
  ~AlertWindow() override {
    for (fw::Window* w : fw::windows(t.app)) w->close();
    t.loop.run_posted();
  }
  std::vector<std::optional<size_t>> answers;
  std::unique_ptr<TestWindow> open(updater::Alert alert = OFFER) {
    auto w = std::make_unique<TestWindow>(t.app, fw::Size{420, 150}, [this, alert](fw::Window& win, fw::App& app) {
      return std::make_shared<alert::Alert>(win, app, alert, [this](fw::App&, std::optional<size_t> pressed) {
        answers.push_back(pressed);
      });
    });
    w->frame();
    return w;
  }
};

// The texts under a node, each followed by "|".
std::string texts(const fw::Node& n) {
  std::string out = n.kind == fw::Kind::Text ? n.content + "|" : "";
  for (auto& c : n.children) out += texts(c.node());
  return out;
}

TEST_F(AlertWindow, ShowsTheTitleAndMessageBesideTheLogoAndTheButtonsAtTheBottomRight) {
  auto w = open();
  EXPECT_EQ(texts(*(*w)->root()),
            "Purlow 2.0.10 is available|You have 2.0.5. Install it and restart Purlow?|Install|Later|");
  fw::Bounds title = w->bounds("title"), message = w->bounds("message");
  fw::Bounds install = w->bounds({"button", 0}), later = w->bounds({"button", 1});
  EXPECT_FLOAT_EQ(title.top(), 20);
  EXPECT_GE(title.left(), 22 + 48 + 16);
  EXPECT_FLOAT_EQ(message.top(), title.bottom() + 6);
  EXPECT_LE(message.right(), 420 - 22);
  // In their order, at the right edge, on one line, below the text.
  EXPECT_LT(install.right(), later.left());
  EXPECT_FLOAT_EQ(later.right(), 420 - 22);
  EXPECT_FLOAT_EQ(install.top(), later.top());
  EXPECT_GE(install.top(), message.bottom() + 18);
  EXPECT_LE(later.bottom(), 150 - 18 + 0.5f);
  EXPECT_GE(install.size.width, 84);
}

// The first button has the keyboard, drawn with a ring; Tab moves it on and
// Shift-Tab back, both round the ends; space or Return press it; Escape
// answers none. Each answer comes once and closes the window.
TEST_F(AlertWindow, KeysMoveTheKeyboardsButtonAndAnswer) {
  struct Case {
    std::vector<std::string> keys;
    size_t focused;
    std::vector<std::optional<size_t>> answers;
    size_t buttons = 2;
  };
  const Case cases[] = {
      {{}, 0, {}},
      {{"tab"}, 1, {}},
      {{"tab", "tab"}, 0, {}},
      {{"shift-tab"}, 1, {}},
      {{"space"}, 0, {size_t{0}}},
      {{"enter"}, 0, {size_t{0}}},
      {{"tab", "space"}, 1, {size_t{1}}},
      {{"tab", "enter"}, 1, {size_t{1}}},
      {{"tab", "escape"}, 1, {std::nullopt}},
      {{"space", "space"}, 0, {size_t{0}}},
      {{"shift-tab"}, 2, {}, 3},
      {{"shift-tab", "shift-tab", "enter"}, 1, {size_t{1}}, 3},
      {{"tab", "tab", "tab"}, 0, {}, 3},
  };
  theme::Theme t = theme::Theme::from(theme::LIGHT);
  for (const Case& c : cases) {
    answers.clear();
    updater::Alert three = OFFER;
    three.buttons.push_back("Skip This Version");
    auto w = open(c.buttons == 3 ? three : OFFER);
    std::string what = std::to_string(c.keys.size()) + " keys, " + std::to_string(c.buttons) + " buttons";
    for (const std::string& k : c.keys) {
      EXPECT_TRUE((*w)->key_down(k)) << what << ": " << k;
      w->frame();
    }
    EXPECT_EQ((*w)->view_as<alert::Alert>()->focused(), c.focused) << what;
    EXPECT_EQ(answers, c.answers) << what;
    EXPECT_EQ((*w)->closed(), !c.answers.empty()) << what;
    for (int64_t i = 0; i < static_cast<int64_t>(c.buttons); ++i) {
      const fw::Style& s = (*w)->find({"button", i})->style;
      bool ring = static_cast<size_t>(i) == c.focused;
      EXPECT_EQ(s.border_color, ring ? t.accent : (i == 0 ? t.ink : t.border)) << what << ", button " << i;
    }
  }
}

TEST_F(AlertWindow, AClickAnswersWithItsButton) {
  for (size_t i : {0u, 1u}) {
    answers.clear();
    auto w = open();
    w->click({"button", static_cast<int64_t>(i)});
    EXPECT_EQ(answers, (std::vector<std::optional<size_t>>{i}));
    EXPECT_TRUE((*w)->closed());
  }
}

// Its window belongs to the window given, and closing it (its title bar's
// button) answers none, once.
TEST_F(AlertWindow, OpensOnItsWindowAndAClosedOneAnswersNone) {
  fw::WindowOptions main;
  main.title = "main";
  fw::Window* parent = fw::open_window(t.app, main, [](fw::Window&, fw::App&) {
    return std::make_shared<fw::FnView>([](fw::Window&, fw::App&) { return fw::div(); });
  });
  fw::WindowOptions o = alert::options(OFFER, parent);
  EXPECT_EQ(o.title, OFFER.title);
  EXPECT_EQ(o.dialog_for, parent);
  EXPECT_FALSE(o.resizable);
  EXPECT_FALSE(o.minimizable);
  EXPECT_FALSE(o.menu_bar);
  alert::open(t.app, parent, OFFER, [this](fw::App&, std::optional<size_t> pressed) { answers.push_back(pressed); });
  QWindow* shown = fw::harness::shown_window(OFFER.title);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->transientParent(), fw::harness::shown_window("main"));
  EXPECT_EQ(shown->modality(), Qt::WindowModal);
  QCloseEvent close;
  QCoreApplication::sendEvent(shown, &close);
  t.loop.run_posted();
  EXPECT_EQ(answers, (std::vector<std::optional<size_t>>{std::nullopt}));
  EXPECT_EQ(fw::windows(t.app), (std::vector<fw::Window*>{parent}));
  parent->close();
  t.loop.run_posted();
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(AlertWindow, PngInBothPalettes) {
  auto w = open();
  PaletteSheet sheet(420, 150);
  (*w)->set_appearance(fw::Appearance::Light);
  sheet.add(0, *w);
  (*w)->set_appearance(fw::Appearance::Dark);
  sheet.add(1, *w);
  sheet.save("alert");
}

}  // namespace
