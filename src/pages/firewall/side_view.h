// The Apps tab's side column kept in view. Beside the tree it follows the page
// down, so the inspector of an app clicked far down the tree sits beside it
// without the tree moving; under the tree, the page scrolls to the inspector
// when an app is chosen.
#pragma once

#include "framework/element.h"
#include "framework/window.h"

namespace firewall {

// Asks the Apps tab to bring the inspector into view once it is laid out.
void reveal_inspector(fw::Window& window);

// The side column's top margin beside the tree: from the last layout and how
// far the page scrolled since, so that the column starts just below the top
// of the page's view without going past the tree's end.
float follow_margin(fw::Window& window);

// A child for the side column that, once laid out, asks for another render
// when `margin` was not the one the layout calls for (the column changed
// height, or the tab is new to the page); under the tree (`wide` false) it
// scrolls the page to an inspector asked for.
fw::Element side_keeper(float margin, bool wide);

}  // namespace firewall
