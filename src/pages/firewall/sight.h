// A long list built only where the page can show it: items out of sight
// stand in as one box of their height, so a frame costs what the screen
// shows. Items have fixed heights, known before they are built.
#pragma once

#include <functional>
#include <utility>

#include "framework/element.h"
#include "framework/window.h"

namespace firewall {

class Sight {
 public:
  // The list `id` in the page's scroll view; its first item starts `top`
  // below the list's top, and `gap` separates its items.
  Sight(fw::Window& window, const fw::ElementId& id, float top, float gap);
  // Whether the next item, `height` high, is in sight; moves past it.
  bool next(float height);
  // Adds the box standing in for the items passed over since the last one
  // in sight, if any.
  void stand_in(fw::Element& list);
  // A child for the list that, once laid out, asks for another render when
  // the list did not land where this one assumed (something above it grew
  // or shrank, or the list is new to the page).
  fw::Element check() const;

 private:
  float assumed_top_;             // the list's top in the window
  std::pair<float, float> seen_;  // in the list's own coordinates
  float gap_;
  float y_;           // the top of the next item
  float hidden_ = 0;  // items passed over, with their gaps
};

// A zero-sized child that runs `f` with its own bounds and the window once
// the tree is laid out, before it is painted.
fw::Element on_laid_out(std::function<void(fw::Bounds, fw::Window&)> f);

}  // namespace firewall
