// The rooms still to come: their headers. Each room is a column of 12 px
// gaps opening with its header.
#include "kit/ui.h"
#include "pages/window.h"

namespace window {

namespace {

fw::Element column(std::string_view id) { return fw::div().id(std::string(id)).flex_col().gap(12); }

}  // namespace

fw::Element MainWindow::connection(const theme::Theme& t, float) {
  return column("connection").child(ui::view_head("Connection", "", std::nullopt, t));
}

fw::Element MainWindow::settings(const theme::Theme& t) {
  return column("settings").size_full().pt(40).px(22).child(ui::view_head("Settings", "", std::nullopt, t));
}

}  // namespace window
