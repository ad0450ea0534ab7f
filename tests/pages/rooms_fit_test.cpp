// How the rooms fit their width: ranked rows keep their figures whole, the
// network chips keep readable names, tile grids fill their rows, the activity
// calendar's month labels stay apart and the app page's hosts line up.
#include <gtest/gtest.h>

#include <QString>
#include <set>
#include <span>

#include "framework/bytes.h"
#include "pages/rooms/rooms.h"
#include "rooms_fixture.h"

using namespace rooms_test;

namespace {

struct RoomsFit : RoomsTest {
  // The lines of the content's texts that are shown whole.
  std::vector<std::string> whole(const fw::ElementId& id) {
    std::vector<std::string> out;
    pages_test::each_line(view_window->window().find(id), [&](const std::string& line, pages_test::Seen seen) {
      if (seen == pages_test::Seen::Whole) out.push_back(line);
    });
    return out;
  }
};

TEST_F(RoomsFit, NoFigureIsCutInsideAtAnyWidth) {
  months();
  for (const Place& p : std::span(PAGES).first(USAGE_PAGES))
    for (float width : {760.f, 1000.f, 1400.f}) {
      show(p.room, {width, 2400});
      if (p.app_page) {
        view->page_app = "Application number 00";
        redraw();
      }
      EXPECT_EQ(pages_test::cut_texts(view_window->window().find("content")), std::vector<std::string>{})
          << p.name << " at " << width;
      view.reset();
    }
}

TEST_F(RoomsFit, ARankedRowDropsItsShareBeforeAFigure) {
  months();
  // The first network's eleven days of March, each a fifth of the day.
  const store::Pair day = log().days.at(std::string(TODAY)).total;
  const std::string down = fw::fmt_bytes(day.down / 5 * 11, 1), up = fw::fmt_bytes(day.up / 5 * 11, 1);
  for (float width : {760.f, 1000.f, 1400.f}) {
    show(Room::Overview, {width, 2400});
    auto shown = whole("net-0");
    auto has = [&](std::string_view text) { return std::find(shown.begin(), shown.end(), text) != shown.end(); };
    EXPECT_TRUE(has("Office network 1")) << width;
    EXPECT_TRUE(has(down)) << width;
    // The share shows where the row has room for it; where it hasn't, it
    // goes whole and the upload stays.
    bool share = std::any_of(shown.begin(), shown.end(), [](auto& s) { return s.find('%') != std::string::npos; });
    if (width == 1000) {
      EXPECT_TRUE(share);
    }
    if (!share) {
      EXPECT_TRUE(has(up)) << width;
    }
    view.reset();
  }
}

TEST_F(RoomsFit, TileGridsFillTheirRows) {
  months();
  struct Case {
    Room room;
    const char* id;
    Dir dir;
    float width;
    size_t per_row;
  } cases[] = {{Room::Daily, "daily", Dir::Download, 1000, 2},   // two tiles, not two of four columns
               {Room::Weekly, "weekly", Dir::Upload, 800, 2},    // four tiles, not three and one
               {Room::Weekly, "weekly", Dir::Both, 800, 3}};
  for (const Case& c : cases) {
    show(c.room, {c.width, 2400});
    view->dir = c.dir;
    redraw();
    // The grid follows the room's head.
    const fw::Node& grid = view_window->window().find(c.id)->children.at(1).node();
    float right = view_window->bounds(c.id).right();
    size_t n = grid.children.size();
    ASSERT_GT(n, 0u) << c.id;
    for (size_t i = 0; i < n; ++i) {
      const fw::Bounds b = grid.children[i].node().bounds;
      EXPECT_EQ(b.top(), grid.children[i / c.per_row * c.per_row].node().bounds.top()) << c.id << " " << i;
      if (i % c.per_row == c.per_row - 1 || i == n - 1) {
        EXPECT_NEAR(b.right(), right, 0.5) << c.id << " " << i << " at " << c.width;  // the row is full
      }
    }
    view.reset();
  }
}

TEST_F(RoomsFit, TheHostsFiguresLineUp) {
  months();
  for (float width : {1000.f, 1400.f}) {
    show(Room::Apps, {width, 2400});
    view->page_app = "Application number 00";
    redraw();
    std::set<float> downs, ups;
    for (int64_t i = 0; i < 30; ++i) {
      const fw::Node* row = view_window->window().find({"page-host", i});
      ASSERT_NE(row, nullptr) << i;
      const fw::Node& pair = row->children.at(2).node();  // after the icon and the name
      downs.insert(pair.bounds.left());
      ups.insert(pair.children.at(1).node().bounds.left());
    }
    EXPECT_EQ(downs.size(), 1u) << width;
    EXPECT_EQ(ups.size(), 1u) << width;
    view.reset();
  }
}

TEST_F(RoomsFit, NetworkChipsKeepReadableNames) {
  months();
  // None selected; the last network selected, its chip kept beside page 1's.
  for (std::optional<std::string> net : {std::optional<std::string>{}, std::optional<std::string>("net4")})
    for (float width : {760.f, 900.f, 980.f, 1400.f}) {
      show(Room::Overview, {width, 900});
      view->net = net;
      redraw();
      std::string where = fmt::format("{} at {}", net.value_or("all"), width);
      size_t chips = 0;
      for (int64_t i = 1; view_window->window().find({"net", i}); ++i, ++chips)
        pages_test::each_line(view_window->window().find({"net", i}), [&](const std::string& line, pages_test::Seen seen) {
          EXPECT_EQ(seen, pages_test::Seen::Whole) << line << " " << where;
          // A name cut with an ellipsis keeps at least "Office netw".
          if (line.ends_with("…")) {
            EXPECT_GE(QString::fromStdString(line).size(), 12) << line << " " << where;
          }
        });
      EXPECT_GE(chips, net ? 2u : 1u) << where;  // the current network and the selected one, at least
      EXPECT_GT(view_window->bounds({"net-page", 1}).size.width, 0) << where;  // the others a page away
      fw::Bounds content = view_window->bounds("content"), both = view_window->bounds("Both");
      EXPECT_GE(both.left(), content.left()) << where;
      EXPECT_LE(both.right(), content.right() + 0.5f) << where;
      view.reset();
    }
}

// The lines of every text node under `n` that reads `text`.
void lines_of(const fw::Node& n, const std::string& text, std::vector<size_t>& out) {
  if (n.kind == fw::Kind::Text && n.content == text && n.shaped) out.push_back(n.shaped->lines.size());
  for (auto& c : n.children) lines_of(c.node(), text, out);
}

TEST_F(RoomsFit, APagesTitleStaysOnOneLineAndItsControlsMoveBelow) {
  months();
  show(Room::Apps, {760, 2400});
  view->page_app = "Application number 00";
  redraw();
  std::vector<size_t> lines;
  lines_of(*view_window->window().find("app-page"), "Application number 00", lines);
  ASSERT_FALSE(lines.empty());
  for (size_t n : lines) EXPECT_EQ(n, 1u);
  fw::Bounds back = view_window->bounds("app-back"), name = view_window->bounds("app-page");
  EXPECT_GT(back.top(), name.top() + 30);  // on a line of its own under the title
}

}  // namespace
