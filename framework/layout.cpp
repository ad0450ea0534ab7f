/*
 * Computes the sizes and window positions of an element tree. It handles flex rows and columns
 * with wrapping, fixed-column grids, absolutely positioned children and vertically scrolled
 * containers. `measure` sizes a node without placing anything. `place` fixes a node's rectangle
 * and recurses through `content`, which hands a div to `flex` or `grid`; both only measure when
 * given no origin and place children when given one. Text style must first be inherited through
 * the tree by `resolve_text`, as all three public entry points do. Each node caches two measured
 * results and its min-content width, and `flex` reuses scratch lists kept per recursion depth.
 */
#include "layout.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace fw {

namespace {

using Opt = std::optional<float>;
// Stands for "no maximum" in max_main and starts the search for the lowest baseline.
constexpr float INF = std::numeric_limits<float>::infinity();

// Sides in the index order the style arrays use: 0 top, 1 right, 2 bottom, 3 left; h and v are the
// horizontal and vertical sums.
struct Edges {
  float t = 0, r = 0, b = 0, l = 0;
  float h() const { return l + r; }
  float v() const { return t + b; }
};

// A length that does not resolve against `parent` counts as 0.
float len(const Length& l, Opt parent) { return l.resolve(parent).value_or(0); }

// Padding is resolved with no parent size, so a padding that needs one adds nothing; the border
// width is added per side.
Edges padding_border(const Node& n) {
  const Style& s = n.style;
  return {len(s.padding[0], {}) + s.border[0], len(s.padding[1], {}) + s.border[1],
          len(s.padding[2], {}) + s.border[2], len(s.padding[3], {}) + s.border[3]};
}

// The maximum is applied first and the minimum last, so the minimum wins when they conflict: v 40,
// min 50, max 30 gives 30, then 50.
float clamp_size(float v, Opt mn, Opt mx) {
  if (mx) v = std::min(v, *mx);
  if (mn) v = std::max(v, *mn);
  return v;
}

// Hidden children and absolutely positioned ones take no part in flex, grid or min-content sizing;
// place_absolute positions the latter.
bool in_flow(const Node& n) {
  return n.style.display != Display::None && n.style.position != Position::Absolute;
}

// One in-flow child of a flex container, with its sizes and margins expressed along the
// container's main and cross axes, so rows and columns share one code path.
struct Item {
  Node* n = nullptr;
  Opt def_main, def_cross, min_cross, max_cross;
  Opt min_main;  // none: automatic, computed when shrinking
  float max_main = INF;
  // basis is the flex basis, hypo is the basis clamped to the main minimum and maximum, main is
  // the settled main size; flex_line briefly reuses cross as scratch.
  float basis = 0, hypo = 0, main = 0, cross = 0;
  float mm0 = 0, mm1 = 0, mc0 = 0, mc1 = 0;  // margins: main start/end, cross start/end
  bool auto_mm0 = false, auto_mm1 = false, auto_mc0 = false, auto_mc1 = false;
  Align align = Align::Start;
  // Set once flex_line has settled this item's main size for the current line.
  bool frozen = false;
  float outer_main() const { return main + mm0 + mm1; }
  float outer_cross() const { return cross + mc0 + mc1; }
};

class Engine {
 public:
  explicit Engine(LayoutContext& cx) : cx_(cx) {}

  // Each node's text style is its own style merged over its parent's resolved one; text blocks
  // read n.text, so this must run before any measuring.
  void resolve_text(Node& n, const ResolvedText& parent) {
    n.text = parent.inherit(n.style.text);
    for (auto& c : n.children) resolve_text(c.node(), n.text);
  }

  // The border-box size of `n`, given whichever of its sizes are fixed.
  Size measure(Node& n, Opt w, Opt h) {
    // Both sides fixed: the answer needs no measuring and is not cached.
    if (w && h) return {*w, *h};
    // -1 marks an unfixed side in the cache key.
    float kw = w.value_or(-1), kh = h.value_or(-1);
    for (auto& c : n.cache)
      if (c.w == kw && c.h == kh) return c.out;
    Edges pb = padding_border(n);
    Opt iw = w ? Opt(std::max(0.f, *w - pb.h())) : std::nullopt;
    Opt ih = h ? Opt(std::max(0.f, *h - pb.v())) : std::nullopt;
    // No origin, so the children are only measured, not placed.
    Size c = content(n, iw, ih, nullptr);
    // An unfixed side is the content plus padding and border, clamped to the node's limits
    // resolved without a parent size.
    Size out{w ? *w : clamp_size(c.width + pb.h(), n.style.min_width.resolve({}), n.style.max_width.resolve({})),
             h ? *h : clamp_size(c.height + pb.v(), n.style.min_height.resolve({}), n.style.max_height.resolve({}))};
    // A two-entry cache: the newest result goes to slot 0, the previous one moves to slot 1, and
    // the older entry is dropped.
    n.cache[1] = n.cache[0];
    n.cache[0] = {kw, kh, out};
    return out;
  }

  // Fixes `n` at the given window rectangle and lays out its subtree.
  void place(Node& n, float x, float y, float w, float h) {
    n.bounds = {{x, y}, {w, h}};
    Edges pb = padding_border(n);
    // Sizes of the inner box inside padding and border, never negative.
    float iw = std::max(0.f, w - pb.h()), ih = std::max(0.f, h - pb.v());
    Point inner{x + pb.l, y + pb.t};
    // A text leaf is shaped at the inner width, in the form that width allows, and has no children
    // to lay out.
    if (n.kind == Kind::Text) {
      n.shaped = cx_.text.block(form(n, iw), n.text, iw);
      return;
    }
    // Only a scroll container with an id has an offset to store. Its content is measured with
    // unlimited height to get content_height; the offset is then clamped so the view cannot pass
    // the end (content 500 high in a box 200 high allows 0 to 300), and the children are placed
    // with the origin moved up by it.
    if (n.style.overflow_y == Overflow::Scroll && n.id) {
      Size c = content(n, iw, std::nullopt, nullptr);
      n.content_height = c.height + pb.v();
      float& offset = cx_.scroll_offset(*n.id);
      offset = std::clamp(offset, 0.f, std::max(0.f, n.content_height - h));
      inner.y -= offset;
      content(n, iw, std::nullopt, &inner);
    } else {
      content(n, iw, ih, &inner);
    }
    // Absolute children come last because they are positioned against this node's now fixed
    // bounds.
    place_absolute(n);
  }

  // The form of a text that a width of `iw` shows: the longest that fits on
  // one line, else the shortest.
  const std::string& form(Node& n, Opt iw) {
    // With no alternative forms, or no width to fit, the full text is used.
    if (n.shorter.empty() || !iw) return n.content;
    // A width of -1 shapes the text on a single line, to test whether it fits.
    if (cx_.text.block(n.content, n.text, -1)->width <= *iw) return n.content;
    for (const std::string& f : n.shorter)
      if (cx_.text.block(f, n.text, -1)->width <= *iw) return f;
    // When no form fits, the last of `shorter` is used.
    return n.shorter.back();
  }

  // The min-content width `n` contributes to its parent.
  float min_content(Node& n) {
    // A negative cached value means it has not been computed yet.
    if (n.min_content >= 0) return n.min_content;
    const Style& s = n.style;
    auto w = s.width.resolve({});
    // A fixed width replaces the content measure; min_width can raise the result, but max_width is
    // not applied.
    float v = w ? *w : content_min(n);
    if (auto mn = s.min_width.resolve({})) v = std::max(v, *mn);
    return n.min_content = v;
  }

  // The min-content width of `n`'s contents, with its padding and border.
  float content_min(Node& n) {
    const Style& s = n.style;
    float inner = 0;
    if (n.kind == Kind::Text) {
      // Text is measured in its last shorter form when it has any.
      inner = cx_.text.min_width(n.shorter.empty() ? n.content : n.shorter.back(), n.text);
    } else if (n.kind == Kind::Div && s.display != Display::None) {
      // Only a non-wrapping flex row puts children side by side and sums them; wrapping rows,
      // columns and grids take the widest child.
      bool row = s.display == Display::Flex && s.direction == Direction::Row && !s.wrap;
      int count = 0;
      for (auto& c : n.children) {
        if (!in_flow(c.node())) continue;
        float m = min_content(c.node()) + len(c.node().style.margin[1], {}) + len(c.node().style.margin[3], {});
        inner = row ? inner + m : std::max(inner, m);
        ++count;
      }
      // Gaps come between neighbours: children of 50 and 30 with gap_x 10 give 90.
      if (row && count > 1) inner += s.gap_x * static_cast<float>(count - 1);
      // Every grid column is as wide as the widest child: 80 wide, 3 columns, gap 10 gives 260.
      if (s.display == Display::Grid) inner = inner * static_cast<float>(s.grid_cols) + s.gap_x * static_cast<float>(s.grid_cols - 1);
    }
    return inner + padding_border(n).h();
  }

 private:
  // The content size of `n` for an inner box of the given sizes; with
  // `origin`, also places the children there.
  Size content(Node& n, Opt iw, Opt ih, const Point* origin) {
    switch (n.kind) {
      case Kind::Text: {
        // With no width the text is measured on one line.
        auto b = cx_.text.block(form(n, iw), n.text, iw.value_or(-1));
        return {b->width, b->height()};
      }
      case Kind::Div:
        if (n.style.display == Display::Grid) return grid(n, iw, ih, origin);
        if (n.style.display == Display::None) return {};
        return flex(n, iw, ih, origin);
      default:
        return {};
    }
  }

  Item make_item(Node& c, bool row, Opt iw, Opt ih, Opt inner_main, Opt inner_cross, Align parent_align) {
    const Style& s = c.style;
    Item it;
    it.n = &c;
    // Every margin, vertical ones included, resolves its percentage against the inner width iw.
    auto margin = [&](int side, float& v, bool& is_auto) {
      is_auto = s.margin[side].is_auto();
      v = len(s.margin[side], iw);
    };
    // Row: main margins are left and right, cross margins top and bottom. Column: main margins are
    // top and bottom, cross margins left and right.
    margin(row ? 3 : 0, it.mm0, it.auto_mm0);
    margin(row ? 1 : 2, it.mm1, it.auto_mm1);
    margin(row ? 0 : 3, it.mc0, it.auto_mc0);
    margin(row ? 2 : 1, it.mc1, it.auto_mc1);
    Opt minw = s.min_width.resolve(iw), maxw = s.max_width.resolve(iw);
    Opt minh = s.min_height.resolve(ih), maxh = s.max_height.resolve(ih);
    Opt dw = s.width.resolve(iw), dh = s.height.resolve(ih);
    // Definite sizes are clamped before use, so both the basis and the cross size already respect
    // the limits.
    if (dw) dw = clamp_size(*dw, minw, maxw);
    if (dh) dh = clamp_size(*dh, minh, maxh);
    it.def_main = row ? dw : dh;
    it.def_cross = row ? dh : dw;
    it.min_main = row ? minw : minh;
    it.max_main = (row ? maxw : maxh).value_or(INF);
    it.min_cross = row ? minh : minw;
    it.max_cross = row ? maxh : maxw;
    it.align = s.align_self == Align::Auto ? parent_align : s.align_self;
    // Baseline alignment only applies in rows; column items fall back to Start.
    if (it.align == Align::Baseline && !row) it.align = Align::Start;
    // The basis comes from an explicit, resolvable basis, then a definite main size, then the
    // measured content.
    if (!s.basis.is_auto() && s.basis.resolve(inner_main)) {
      it.basis = *s.basis.resolve(inner_main);
    } else if (it.def_main) {
      it.basis = *it.def_main;
    } else {
      Opt cross = it.def_cross;
      // When the item will be stretched across a known cross size, its content is measured at that
      // stretched size, so text wraps as it will in the end: inner_cross 100 with cross margins 10
      // and 10 measures at 80.
      if (!cross && it.align == Align::Stretch && inner_cross && !it.auto_mc0 && !it.auto_mc1)
        cross = std::max(0.f, *inner_cross - it.mc0 - it.mc1);
      Size sz = row ? measure(c, std::nullopt, cross) : measure(c, cross, std::nullopt);
      it.basis = row ? sz.width : sz.height;
    }
    // With no minimum set, 0 is the lower bound.
    it.hypo = clamp_size(it.basis, it.min_main.value_or(0), it.max_main);
    it.main = it.hypo;
    return it;
  }

  // The automatic minimum main size: content-sized unless the item clips.
  float auto_min(Item& it, bool row, Opt inner_cross) {
    // Returns an explicit minimum, or one computed by an earlier call.
    if (it.min_main) return *it.min_main;
    const Style& s = it.n->style;
    float v = 0;
    // Only an item whose overflow is visible on the main axis gets a content-based minimum; any
    // other overflow lets it shrink to 0.
    if ((row ? s.overflow_x : s.overflow_y) == Overflow::Visible) {
      if (row) {
        v = content_min(*it.n);
      } else {
        // A column item's height is measured at its definite width, else at the container's inner
        // width less its cross margins, else unconstrained.
        float w = it.def_cross ? *it.def_cross : inner_cross ? *inner_cross - it.mc0 - it.mc1 : -1;
        v = measure(*it.n, w >= 0 ? Opt(w) : std::nullopt, std::nullopt).height;
      }
      // The content minimum never exceeds a definite main size.
      if (it.def_main) v = std::min(v, *it.def_main);
    }
    // Also capped by the maximum, then stored so later calls return it at once.
    it.min_main = std::min(v, it.max_main);
    return *it.min_main;
  }

  // Items that shrink fairly take `deficit` from the widest down: each ends
  // at the smaller of its size and one cap shared by all, but not below its
  // minimum. They are then frozen.
  void shrink_fairly(std::vector<Item>& items, size_t a, size_t e, float deficit, bool row, Opt inner_cross) {
    float widest = 0;
    bool any = false;
    for (size_t i = a; i < e; ++i)
      if (!items[i].frozen && items[i].n->style.fair_shrink) {
        any = true;
        widest = std::max(widest, items[i].hypo);
        // Minimums are computed here so taken() can read min_main.
        auto_min(items[i], row, inner_cross);
      }
    if (!any || deficit <= 0) return;
    // Total removed if every fair item is cut to `cap` but not below its minimum; the total falls
    // as cap rises.
    auto taken = [&](float cap) {
      float t = 0;
      for (size_t i = a; i < e; ++i)
        if (!items[i].frozen && items[i].n->style.fair_shrink)
          t += items[i].hypo - std::max(std::min(items[i].hypo, cap), *items[i].min_main);
      return t;
    };
    float lo = 0, hi = widest;  // taken(hi) = 0 < deficit <= taken(lo), or as much as there is
    // Forty halvings leave an interval of widest/2^40, and lo stays on the side that removes at
    // least the deficit. Example: hypo 100, 60 and 40, minimums 0, deficit 50 settle on cap 55, so
    // 100 and 60 both become 55 and 40 is unchanged, removing 50. If even cap 0 is not enough, lo
    // stays 0 and each item drops to its minimum.
    for (int k = 0; k < 40; ++k) {
      float mid = (lo + hi) / 2;
      (taken(mid) >= deficit ? lo : hi) = mid;
    }
    for (size_t i = a; i < e; ++i) {
      Item& it = items[i];
      if (it.frozen || !it.n->style.fair_shrink) continue;
      it.main = std::max(std::min(it.hypo, lo), *it.min_main);
      it.frozen = true;
    }
  }

  // Settles the main sizes of items a to e-1 within `avail`, which excludes the gaps, by sharing
  // free space and freezing items whose clamps stop them.
  void flex_line(std::vector<Item>& items, size_t a, size_t e, float avail, bool row, Opt inner_cross) {
    float sum = 0;
    for (size_t i = a; i < e; ++i) sum += items[i].hypo + items[i].mm0 + items[i].mm1;
    // Gaps are left out of the sum because `avail` already excludes them.
    bool growing = sum < avail;
    for (size_t i = a; i < e; ++i) {
      Item& it = items[i];
      float factor = growing ? it.n->style.grow : it.n->style.shrink;
      // Frozen at once: an item with no factor, a growing item whose maximum already pulled hypo
      // below its basis, or a shrinking item whose minimum raised hypo above it.
      it.frozen = factor == 0 || (growing && it.basis > it.hypo) || (!growing && it.basis < it.hypo);
      it.main = it.hypo;
    }
    if (!growing) shrink_fairly(items, a, e, sum - avail, row, inner_cross);
    // Each round with any violation freezes at least one item, so the rounds never exceed the item
    // count plus one.
    for (size_t round = 0; round <= e - a; ++round) {
      float free = avail, weights = 0;
      for (size_t i = a; i < e; ++i) {
        const Item& it = items[i];
        // Free space counts frozen items at their settled size and the rest at their basis,
        // margins included.
        free -= (it.frozen ? it.main : it.basis) + it.mm0 + it.mm1;
        // Shrinking is weighted by the basis as well as the factor, so larger items give up more.
        if (!it.frozen) weights += growing ? it.n->style.grow : it.n->style.shrink * it.basis;
      }
      if (weights == 0) break;
      float violation = 0;
      for (size_t i = a; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float w = growing ? it.n->style.grow : it.n->style.shrink * it.basis;
        // Example: avail 300, two bases of 100, grow 1 and 2: free is 100 and the weights sum to
        // 3, so the targets are 133.3 and 166.7.
        float target = it.basis + free * w / weights;
        // A shrinking item may not go below its automatic minimum.
        float lo = growing ? it.min_main.value_or(0) : auto_min(it, row, inner_cross);
        float clamped = std::max(std::min(target, it.max_main), lo);
        violation += clamped - target;
        it.main = clamped;
        it.cross = target;  // remembered for the freezing below
      }
      bool any = false;
      for (size_t i = a; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        bool v_min = it.main > it.cross, v_max = it.main < it.cross;
        // A net violation of zero freezes everyone. A positive one, where minimums pushed sizes
        // up, freezes the items raised by their minimum; a negative one freezes those cut by their
        // maximum. The rest share the space again next round.
        if (violation == 0 || (violation > 0 && v_min) || (violation < 0 && v_max)) it.frozen = true;
        else any = true;
      }
      if (!any) break;
    }
    // Cross was only scratch for the targets; flex sets the real cross size afterwards.
    for (size_t i = a; i < e; ++i) items[i].cross = 0;
  }

  // Returns the main offset of the first item and sets `between`, the extra space after each item.
  // With free 60 and two items: Between puts 60 between, Around starts at 15 with 30 between,
  // Evenly starts at 20 with 20 between. Negative free puts Between at the start, while Around and
  // Evenly centre the overflow.
  float justify_start(Justify j, float free, size_t count, float& between) {
    between = 0;
    switch (j) {
      case Justify::Start: return 0;
      case Justify::End: return free;
      case Justify::Center: return free / 2;
      case Justify::Between:
        if (count > 1 && free > 0) between = free / static_cast<float>(count - 1);
        return 0;
      case Justify::Around:
        if (free <= 0) return free / 2;
        between = free / static_cast<float>(count);
        return between / 2;
      case Justify::Evenly:
        if (free <= 0) return free / 2;
        between = free / static_cast<float>(count + 1);
        return between;
    }
    return 0;
  }

  Size flex(Node& n, Opt iw, Opt ih, const Point* origin) {
    const Style& s = n.style;
    // Only a flex row lays out horizontally; every other div display is laid out as a column.
    bool row = s.display == Display::Flex && s.direction == Direction::Row;
    Opt inner_main = row ? iw : ih, inner_cross = row ? ih : iw;
    float gap_main = row ? s.gap_x : s.gap_y, gap_cross = row ? s.gap_y : s.gap_x;

    // Scratch lists reused by depth: layout recurses, and allocating them per
    // call dominated its cost.
    Scratch& scratch = scratch_at(depth_);
    // depth_ stays raised until this call returns, so flex calls nested through make_item, measure
    // or place use the next scratch level instead of clearing these lists.
    Depth deeper(depth_);
    auto& items = scratch.items;
    items.clear();
    for (auto& c : n.children)
      if (in_flow(c.node())) items.push_back(make_item(c.node(), row, iw, ih, inner_main, inner_cross, s.align_items));
    if (items.empty()) return {};

    // Lines.
    auto& lines = scratch.lines;
    lines.clear();
    // Lines wrap only when the inner main size is known.
    if (s.wrap && inner_main) {
      size_t start = 0;
      float used = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        float add = items[i].hypo + items[i].mm0 + items[i].mm1 + (i > start ? gap_main : 0);
        // A gap is added only after a line's first item, and 0.001 absorbs float rounding. With
        // inner 200, gap 10 and items 90 wide, the line reaches 90, then 190, then 290, so the
        // third item starts a new line. A line's first item stays even when it is too wide.
        if (i > start && used + add > *inner_main + 0.001f) {
          lines.emplace_back(start, i);
          start = i;
          used = items[i].hypo + items[i].mm0 + items[i].mm1;
        } else {
          used += add;
        }
      }
      lines.emplace_back(start, items.size());
    } else {
      lines.emplace_back(0, items.size());
    }

    // Main sizes, then cross sizes per line.
    auto& line_cross = scratch.line_cross;
    line_cross.assign(lines.size(), 0);
    // A single non-wrapping line takes the container's cross size when that is known.
    bool single = lines.size() == 1 && !s.wrap;
    for (size_t li = 0; li < lines.size(); ++li) {
      auto [a, e] = lines[li];
      // Without a known main size, items keep their hypothetical sizes.
      if (inner_main)
        flex_line(items, a, e, *inner_main - gap_main * static_cast<float>(e - a - 1), row, inner_cross);
      float lc = 0;
      bool fixed_line = single && inner_cross;
      for (size_t i = a; i < e; ++i) {
        Item& it = items[i];
        if (it.def_cross) {
          it.cross = *it.def_cross;
        } else if (fixed_line && it.align == Align::Stretch && !it.auto_mc0 && !it.auto_mc1) {
          it.cross = 0;  // stretched to the line below; no need to measure
        } else {
          // Measured at the settled main size, so wrapping text gets the height it will have.
          Size sz = row ? measure(*it.n, it.main, std::nullopt) : measure(*it.n, std::nullopt, it.main);
          it.cross = clamp_size(row ? sz.height : sz.width, it.min_cross, it.max_cross);
        }
        lc = std::max(lc, it.outer_cross());
      }
      line_cross[li] = (single && inner_cross) ? *inner_cross : lc;
      for (size_t i = a; i < e; ++i) {
        Item& it = items[i];
        if (it.def_cross) continue;
        float room = std::max(0.f, line_cross[li] - it.mc0 - it.mc1);
        // Stretched; or, centred by automatic margins under a maximum, as
        // wide as the room up to that maximum.
        if (it.align == Align::Stretch && !it.auto_mc0 && !it.auto_mc1)
          it.cross = clamp_size(room, it.min_cross, it.max_cross);
        else if (it.auto_mc0 && it.auto_mc1 && it.max_cross)
          it.cross = clamp_size(std::min(room, *it.max_cross), it.min_cross, it.max_cross);
      }
    }

    // The main content size is the longest line; the cross content size is all lines stacked with
    // gaps between.
    float content_main = 0, content_cross = 0;
    for (size_t li = 0; li < lines.size(); ++li) {
      auto [a, e] = lines[li];
      float used = gap_main * static_cast<float>(e - a - 1);
      for (size_t i = a; i < e; ++i) used += items[i].outer_main();
      content_main = std::max(content_main, used);
      content_cross += line_cross[li] + (li ? gap_cross : 0);
    }
    // Measuring mode stops here without placing; the size is swapped back into width and height
    // order.
    if (!origin) return row ? Size{content_main, content_cross} : Size{content_cross, content_main};

    float cross_at = 0;
    // align_content only applies to several lines in a known cross size; a single line already
    // fills it.
    if (inner_cross && lines.size() > 1) {
      float free = *inner_cross - content_cross;
      if (s.align_content == Align::Center) cross_at = free / 2;
      else if (s.align_content == Align::End) cross_at = free;
    }
    for (size_t li = 0; li < lines.size(); ++li) {
      auto [a, e] = lines[li];
      float used = gap_main * static_cast<float>(e - a - 1);
      int autos = 0;
      for (size_t i = a; i < e; ++i) {
        used += items[i].outer_main();
        autos += items[i].auto_mm0 + items[i].auto_mm1;
      }
      float free = inner_main ? *inner_main - used : 0;
      float auto_share = 0;
      // Automatic main margins take all positive free space in equal shares and leave justify
      // nothing: free 90 with three automatic margins gives 30 each.
      if (autos && free > 0) {
        auto_share = free / static_cast<float>(autos);
        free = 0;
      }
      float between = 0;
      float at = justify_start(s.justify, free, e - a, between);
      for (size_t i = a; i < e; ++i) {
        Item& it = items[i];
        at += it.mm0 + (it.auto_mm0 ? auto_share : 0);
        float space = line_cross[li] - it.outer_cross();
        float off = it.mc0;
        // Both cross margins automatic centre the item, an automatic start margin pushes it to the
        // end, and End or Center apply only when the end margin is not automatic.
        if (it.auto_mc0 && it.auto_mc1) off += space / 2;
        else if (it.auto_mc0) off += space;
        else if (!it.auto_mc1 && it.align == Align::End) off += space;
        else if (!it.auto_mc1 && it.align == Align::Center) off += space / 2;
        float x = row ? at : cross_at + off, y = row ? cross_at + off : at;
        float w = row ? it.main : it.cross, h = row ? it.cross : it.main;
        // The child is placed in window coordinates, laying out its own subtree.
        place(*it.n, origin->x + x, origin->y + y, w, h);
        at += it.main + it.mm1 + (it.auto_mm1 ? auto_share : 0) + gap_main + between;
      }
      // Baselines are aligned after placement because they are read from placed text.
      if (row) align_baselines(items, a, e);
      cross_at += line_cross[li] + gap_cross;
    }
    return row ? Size{content_main, content_cross} : Size{content_cross, content_main};
  }

  // The first text baseline of a placed subtree, in window coordinates.
  std::optional<float> baseline(const Node& n) {
    // A shaped text's baseline is its top plus top padding and border plus the block's first
    // baseline; otherwise the first in-flow descendant that has one, depth first.
    if (n.kind == Kind::Text && n.shaped) return n.bounds.top() + padding_border(n).t + n.shaped->first_baseline;
    for (auto& c : n.children)
      if (in_flow(c.node()))
        if (auto b = baseline(c.node())) return b;
    return std::nullopt;
  }

  // Descendants already hold window coordinates, so the whole subtree must move, not just the
  // node.
  void shift(Node& n, float dy) {
    n.bounds.origin.y += dy;
    for (auto& c : n.children) shift(c.node(), dy);
  }

  // Baseline items without text use their bottom edge. Each is shifted down to the lowest
  // baseline: 20 and 26 move the first item by 6. Items not aligned to baseline have no entry and
  // stay.
  void align_baselines(std::vector<Item>& items, size_t a, size_t e) {
    float top = -INF;
    std::vector<std::optional<float>> bs(e - a);
    for (size_t i = a; i < e; ++i) {
      if (items[i].align != Align::Baseline) continue;
      bs[i - a] = baseline(*items[i].n);
      if (!bs[i - a]) bs[i - a] = items[i].n->bounds.bottom();
      top = std::max(top, *bs[i - a]);
    }
    for (size_t i = a; i < e; ++i)
      if (bs[i - a]) shift(*items[i].n, top - *bs[i - a]);
  }

  // The inner height is not consulted; there is at least one column.
  Size grid(Node& n, Opt iw, Opt, const Point* origin) {
    const Style& s = n.style;
    int cols = std::max(1, s.grid_cols);
    std::vector<Node*> cells;
    for (auto& c : n.children)
      if (in_flow(c.node())) cells.push_back(&c.node());
    float colw = 0;
    // A known width is split evenly after the gaps: 320 wide, 3 columns, gap 10 gives 100.
    if (iw) {
      colw = std::max(0.f, (*iw - s.gap_x * static_cast<float>(cols - 1)) / static_cast<float>(cols));
    } else {
      // With no known width, each column is as wide as the widest cell at its unconstrained size.
      for (Node* c : cells) colw = std::max(colw, measure(*c, std::nullopt, std::nullopt).width);
    }
    float y = 0;
    // Rows of `cols` cells each; the last row may be shorter.
    for (size_t r = 0; r * cols < cells.size(); ++r) {
      size_t a = r * cols, e = std::min(cells.size(), a + cols);
      float rowh = 0;
      for (size_t i = a; i < e; ++i) {
        Opt dh = cells[i]->style.height.resolve({});
        // A cell's definite height is used, else its height measured at the column width.
        rowh = std::max(rowh, dh ? *dh : measure(*cells[i], colw, std::nullopt).height);
      }
      if (origin)
        for (size_t i = a; i < e; ++i) {
          Opt dh = cells[i]->style.height.resolve({});
          float x = static_cast<float>(i - a) * (colw + s.gap_x);
          // Cells with a definite height keep it; the others take the row's height.
          place(*cells[i], origin->x + x, origin->y + y, colw, dh ? *dh : rowh);
        }
      y += rowh + s.gap_y;
    }
    // Removes the gap added after the last row.
    if (!cells.empty()) y -= s.gap_y;
    return {colw * static_cast<float>(cols) + s.gap_x * static_cast<float>(cols - 1), y};
  }

  void place_absolute(Node& n) {
    const Style& ps = n.style;
    // The containing block is the padding box, the bounds less the borders; insets resolve against
    // it.
    float cbx = n.bounds.left() + ps.border[3], cby = n.bounds.top() + ps.border[0];
    float cbw = n.bounds.size.width - ps.border[1] - ps.border[3];
    float cbh = n.bounds.size.height - ps.border[0] - ps.border[2];
    Edges pb = padding_border(n);
    for (auto& e : n.children) {
      Node& c = e.node();
      if (c.style.position != Position::Absolute || c.style.display == Display::None) continue;
      const Style& s = c.style;
      Opt t = s.inset[0].resolve(cbh), r = s.inset[1].resolve(cbw), b = s.inset[2].resolve(cbh),
          l = s.inset[3].resolve(cbw);
      float mt = len(s.margin[0], cbw), mr = len(s.margin[1], cbw), mb = len(s.margin[2], cbw),
            ml = len(s.margin[3], cbw);
      Opt dw = s.width.resolve(cbw), dh = s.height.resolve(cbh);
      // Width: definite, else the space between left and right insets less margins, else the
      // content width measured with any definite height.
      float w = dw ? *dw : (l && r) ? cbw - *l - *r - ml - mr : measure(c, std::nullopt, dh).width;
      w = clamp_size(w, s.min_width.resolve(cbw), s.max_width.resolve(cbw));
      // Height is measured at the resolved width, so wrapped text counts.
      float h = dh ? *dh : (t && b) ? cbh - *t - *b - mt - mb : measure(c, w, std::nullopt).height;
      h = clamp_size(h, s.min_height.resolve(cbh), s.max_height.resolve(cbh));
      // With neither inset, the child starts at the parent's content edge, its padding past the
      // border, plus its margin; a right or bottom inset aligns the far edge instead.
      float x = l ? cbx + *l + ml : r ? cbx + cbw - *r - w - mr : cbx + pb.l - ps.border[3] + ml;
      float y = t ? cby + *t + mt : b ? cby + cbh - *b - h - mb : cby + pb.t - ps.border[0] + mt;
      place(c, x, y, std::max(0.f, w), std::max(0.f, h));
    }
  }

  struct Scratch {
    std::vector<Item> items;
    std::vector<std::pair<size_t, size_t>> lines;
    std::vector<float> line_cross;
  };
  // Counts the nesting of flex calls for scratch_at, raising depth_ for its lifetime.
  struct Depth {
    explicit Depth(size_t& d) : d(d) { ++d; }
    ~Depth() { --d; }
    size_t& d;
  };
  // Grows the list on first use of a depth.
  Scratch& scratch_at(size_t depth) {
    if (scratch_.size() <= depth) scratch_.resize(depth + 1);
    return scratch_[depth];
  }

  LayoutContext& cx_;
  // A deque keeps references valid while deeper levels are added.
  std::deque<Scratch> scratch_;
  size_t depth_ = 0;
};

}  // namespace

// Text styles are resolved first, then the root is fixed at the viewport's origin and size.
void layout_tree(Node& root, Size viewport, const ResolvedText& base, LayoutContext& cx) {
  Engine e(cx);
  e.resolve_text(root, base);
  e.place(root, 0, 0, viewport.width, viewport.height);
}

// Measures the root at `width` with its height left free.
float content_height(Node& root, float width, const ResolvedText& base, LayoutContext& cx) {
  Engine e(cx);
  e.resolve_text(root, base);
  return e.measure(root, width, std::nullopt).height;
}

Size layout_floating(Node& root, Point origin, float max_width, const ResolvedText& base, LayoutContext& cx) {
  Engine e(cx);
  e.resolve_text(root, base);
  // Tries the root's own fixed sizes, resolved without a parent.
  Size s = e.measure(root, root.style.width.resolve({}), root.style.height.resolve({}));
  // Too wide: measured again at max_width with a free height, so its text wraps.
  if (s.width > max_width) s = e.measure(root, max_width, std::nullopt);
  e.place(root, origin.x, origin.y, s.width, s.height);
  return s;
}

}  // namespace fw
