// Flex, grid, absolute and scroll layout of an element tree.
#pragma once

#include <functional>

#include "element.h"
#include "text.h"

namespace fw {

struct LayoutContext {
  TextCache& text;
  // The stored vertical scroll offset of a scroll container, by id; layout
  // clamps it to the content.
  std::function<float&(const ElementId&)> scroll_offset;
};

// Lays `root` out to fill `viewport`, inheriting `base` text style.
void layout_tree(Node& root, Size viewport, const ResolvedText& base, LayoutContext& cx);

// The height `root` takes at `width` when nothing holds its height: what its
// content needs.
float content_height(Node& root, float width, const ResolvedText& base, LayoutContext& cx);

// Lays out a free-standing tree (a tooltip) at its content size, at most
// `max` wide, with its top-left at `origin`.
Size layout_floating(Node& root, Point origin, float max_width, const ResolvedText& base, LayoutContext& cx);

}  // namespace fw
