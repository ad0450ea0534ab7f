// The kit's display blocks: cards, headers, rows, chips, badges, icons, pairs
// and bars.
#include <QString>
#include <algorithm>

#include "framework/bytes.h"
#include "usage/net.h"
#include "kit/ui.h"

namespace ui {

namespace {

Element card(const Theme& t) { return fw::div().bg(t.card).border(1).border_color(t.border).rounded(12).min_w(0).flex_col(); }

Element stat_card(std::string label, std::string value, Element sub, const Theme& t) {
  return card(t).py(12).px(14).gap(4).children(
      fw::div().text_size(12).text_color(t.muted).child(std::move(label)),
      fw::div().text_size(20).line_height(1.2f).weight(500).truncate().child(std::move(value)),
      std::move(sub));
}

Element sub_line(const Theme& t) { return fw::div().text_size(11).text_color(t.muted).truncate(); }

// The line height of a fitted line, a factor of its text size.
constexpr float LINE = 1.3f;

// One amount of a pair: its arrow and its figure, kept whole; the figure in
// a box `width` wide when given, so that the amounts of a list line up.
Element amount(const char* arrow, Hsla colour, std::string figure, float width = 0) {
  auto text = fw::div().flex_none().child(std::move(figure));
  if (width > 0) text.w(width);
  return fw::div().flex().flex_none().items_center().gap(0.5f * fw::REM).children(theme::icon(arrow, colour, 10),
                                                                                   std::move(text));
}

// The gap between the two amounts of a pair.
constexpr float PAIR_GAP = 1.125f * fw::REM;

Element amounts(std::string down, std::string up, const Theme& t, float width = 0) {
  return fw::div().flex().items_center().gap(PAIR_GAP).children(amount("arrow-down", t.accent, std::move(down), width),
                                                                amount("arrow-up", t.green, std::move(up), width));
}

}  // namespace

Element titled(std::string title, std::optional<Element> header, const Theme& t) {
  return card(t).p(14).gap(10).child(
      fw::div().flex().items_center().gap(0.75f * fw::REM).children(
          fw::div().flex_1().font(theme::PAPER_MONO).text_size(13).weight(500).child(std::move(title)),
          std::move(header)));
}

Element stat(std::string label, std::string value, std::string sub, const Theme& t) {
  return stat_card(std::move(label), std::move(value), sub_line(t).child(std::move(sub)), t);
}

Element stat(std::string label, std::string value, Element sub, const Theme& t) {
  return stat_card(std::move(label), std::move(value), sub_line(t).child(std::move(sub)), t);
}

Element view_head(std::string title, std::string subtitle, std::optional<Element> trailing, const Theme& t,
                  std::optional<fw::Hsla> tone) {
  std::optional<Element> tail;
  if (trailing) tail = fw::div().flex().gap(0.5f * fw::REM).items_center().child(std::move(*trailing));
  return fw::div()
      .flex()
      .flex_wrap()
      .items_end()
      .gap_x(20)
      .gap_y(12)
      // The title block keeps its natural width where it can: the trailing
      // element moves to a line of its own before a title breaks.
      .children(fw::div().grow(1).shrink(1).min_w(0).children(
                    fw::div().font(theme::PAPER_MONO).text_size(22).line_height(1.15f).weight(500).child(std::move(title)),
                    fw::div().mt(2).text_size(12).text_color(tone.value_or(t.muted)).child(std::move(subtitle))),
                std::move(tail));
}

Element section(std::string title, const Theme& t) {
  return fw::div()
      .py(3)
      .px(8)
      .rounded(5)
      .bg(t.track)
      .font(theme::PAPER_MONO)
      .text_size(10.5f)
      .weight(500)
      .text_color(t.muted)
      .child(std::move(title));
}

Element row(fw::ElementId id, Element icon, std::string name, Element sub, uint64_t bytes, uint64_t max, Hsla bar,
            const Theme& t) {
  Hsla hover = t.hover;
  return fw::div()
      .id(std::move(id))
      .flex()
      .items_center()
      .py(7)
      .px(10)
      .gap(14)
      .rounded(10)
      .hover([hover](fw::Style& s) { s.background = hover; })
      .children(std::move(icon),
                // Twice the rail's share: the sub-line's figures need the room more.
                fw::div().flex_col().flex_1().grow(2).min_w(120).children(
                    fw::div().text_size(13).weight(500).truncate().child(std::move(name)),
                    sub_line(t).child(std::move(sub))),
                rail(bar, t, static_cast<double>(bytes), static_cast<double>(max)).flex_1().min_w(60),
                fw::div().w(92).flex_none().flex().justify_end().text_size(13).child(fw::fmt_bytes(bytes, 1)));
}

namespace {

// A chip's box: the tint of `colour` with ink of it that reads on the tint.
Element chip(Hsla colour, const Theme& t) {
  Hsla tint = colour.opacity(0.14f);
  return fw::div()
      .flex_none()
      .py(1)
      .px(7)
      .rounded_full()
      .bg(tint)
      .text_color(theme::legible(colour, theme::over(tint, t.card)))
      .weight(500)
      .text_size(10.5f);
}

}  // namespace

Element pill(std::string text, Hsla colour, const Theme& t) { return chip(colour, t).child(std::move(text)); }

Element pill_forms(std::vector<std::string> forms, Hsla colour, const Theme& t) {
  std::string whole = forms.front();
  // Centred: a shorter form may leave the chip wider than its text.
  return chip(colour, t).text_center().tooltip(theme::tip(std::move(whole))).child(fw::text_forms(std::move(forms)));
}

std::string initial(const std::string& name) {
  QString s = QString::fromStdString(name);
  if (s.isEmpty()) return "?";
  qsizetype n = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
  return s.left(n).toUpper().toStdString();
}

Element badge(const std::string& name, Hsla colour, const Theme& t) {
  // Opaque: the letter is kept legible on this one shade, whatever the row's
  // background under it.
  Hsla tint = theme::over(colour.opacity(0.16f), t.card);
  return fw::div()
      .size(28)
      .flex_none()
      .flex()
      .content_center()
      .rounded(8)
      .bg(tint)
      .text_color(theme::legible(colour, tint))
      .weight(700)
      .text_size(13)
      .child(initial(name));
}

std::optional<fw::Image> IconCache::get(const std::string& app) {
  auto it = cache_.find(app);
  if (it != cache_.end()) return it->second;
  std::optional<fw::Image> image = loader_ ? loader_(app) : std::nullopt;
  cache_.emplace(app, image);
  return image;
}

IconCache& icon_cache() {
  thread_local IconCache cache;
  return cache;
}

Element app_icon(const std::string& app, Hsla colour, float size, const Theme& t) {
  if (auto image = icon_cache().get(app)) return fw::img(*image).size(size).flex_none();
  return badge(app, colour, t).size(size).rounded(0.28f * size).text_size(0.46f * size);
}

Element pair(uint64_t down, uint64_t up, const Theme& t) {
  return amounts(fw::fmt_bytes(down, 1), fw::fmt_bytes(up, 1), t);
}

Element pair_column(uint64_t down, uint64_t up, const Theme& t, float width) {
  return amounts(fw::fmt_bytes(down, 1), fw::fmt_bytes(up, 1), t, width).flex_none();
}

Element pair_speed(const Theme& t, double down, double up) {
  return amounts(net::fmt_speed(down), net::fmt_speed(up), t);
}

std::vector<Element> pair_parts(uint64_t down, uint64_t up, const Theme& t) {
  std::vector<Element> parts;
  parts.push_back(amount("arrow-down", t.accent, fw::fmt_bytes(down, 1)));
  parts.push_back(amount("arrow-up", t.green, fw::fmt_bytes(up, 1)).ml(PAIR_GAP));
  return parts;
}

Element fit_line(std::vector<Element> parts, float size) {
  // Whole parts that don't fit wrap onto the lines below the first, which
  // the fixed height hides: the line loses its last parts first.
  float height = size * LINE;
  auto line = fw::div().flex().flex_wrap().items_center().h(height).overflow_hidden().text_size(size).line_height(LINE);
  for (auto& p : parts) {
    p.flex_none().h(height);
    line.child(std::move(p));
  }
  return line;
}

double rail_fraction(double value, double max) {
  if (!(max > 0)) return 0;
  return std::clamp(value / max, 0.005, 1.0);
}

Element rail(Hsla colour, const Theme& t, double value, double max) {
  float f = static_cast<float>(rail_fraction(value, max));
  std::vector<std::pair<float, Hsla>> segs;
  if (f > 0) segs.emplace_back(f, colour);
  return fw::div().flex().h(6).min_w(40).child(theme::dither_bar(std::move(segs), t.track));
}

Element split_bar(uint64_t down, uint64_t up, const Theme& t, float height) {
  double total = std::max(static_cast<double>(down) + static_cast<double>(up), 1.0);
  return fw::div().w_full().h(height).child(theme::dither_bar(
      {{static_cast<float>(down / total), t.accent}, {static_cast<float>(up / total), t.green}}, t.track));
}

Element empty(std::string message, const Theme& t) {
  return fw::div().py(28).flex().justify_center().text_size(12).text_color(t.faint).child(std::move(message));
}

}  // namespace ui
