// The kit's controls (buttons, segments, checkbox, toggle, stepper, pager,
// switch, the framed text field) and display blocks (cards, statistics,
// headers, section chips, list rows, pills, badges, app icons, amount pairs,
// share bars, the empty line). Free functions: content and palette in, one
// element out, choices reported through the caller's callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kit/field_view.h"
#include "framework/element.h"
#include "kit/theme.h"

namespace ui {

using fw::Element;
using fw::Hsla;
using theme::Theme;

// Callbacks with the window and app of the click.
using FlagFn = std::function<void(bool, fw::Window&, fw::App&)>;
using StepFn = std::function<void(int, fw::Window&, fw::App&)>;

Element btn_base(fw::ElementId id, const Theme& t);
Element ghost_btn(fw::ElementId id, const Theme& t);
Element seg_btn(fw::ElementId id, bool selected, std::string label, const Theme& t);
Element check(bool checked, const Theme& t);
Element toggle(fw::ElementId id, std::string label, bool checked, FlagFn on_change, const Theme& t);
// Buttons ids (base, -1) and (base, +1).
Element spin(const std::string& base, std::string label, std::string value, StepFn on_step, const Theme& t);
// Buttons ids (base, 0) and (base, 1); `listener` gives the click listener of a step.
Element pager(const std::string& base, size_t page, size_t count, const std::function<fw::MouseFn(int)>& listener,
              const Theme& t);
// The on/off switch ("switch" is a C++ keyword).
Element switch_(bool on, const Theme& t);
Element field(const std::shared_ptr<field::FieldView>& view, fw::Window& window, fw::App& app, const Theme& t);

Element titled(std::string title, std::optional<Element> header, const Theme& t);
Element stat(std::string label, std::string value, std::string sub, const Theme& t);
Element stat(std::string label, std::string value, Element sub, const Theme& t);
// `tone`: the subtitle's colour when it must stand out (muted otherwise).
Element view_head(std::string title, std::string subtitle, std::optional<Element> trailing, const Theme& t,
                  std::optional<fw::Hsla> tone = std::nullopt);
Element section(std::string title, const Theme& t);
Element row(fw::ElementId id, Element icon, std::string name, Element sub, uint64_t bytes, uint64_t max, Hsla bar,
            const Theme& t);
// A chip tinted `colour` on a card, its text kept legible on the tint.
Element pill(std::string text, Hsla colour, const Theme& t);
// The same, saying the longest of `forms` (longest first) that fits its
// width; the full form is its tooltip.
Element pill_forms(std::vector<std::string> forms, Hsla colour, const Theme& t);
// The letter badge: the name's initial in a darker or lighter ink of
// `colour` on a tint of it, legible in either palette.
Element badge(const std::string& name, Hsla colour, const Theme& t);
// The app's icon, or its letter badge of that size.
Element app_icon(const std::string& app, Hsla colour, float size, const Theme& t);
Element pair(uint64_t down, uint64_t up, const Theme& t);
Element pair_speed(const Theme& t, double down, double up);
// A pair whose figures each take `width`: the pairs of a list line up.
Element pair_column(uint64_t down, uint64_t up, const Theme& t, float width);
// The two amounts of a pair as separate parts (download first), each whole.
std::vector<Element> pair_parts(uint64_t down, uint64_t up, const Theme& t);
// One line of `size` px text holding `parts` in order of importance: a part
// that doesn't fit whole is left out with all after it, so no figure is cut.
Element fit_line(std::vector<Element> parts, float size);
Element rail(Hsla colour, const Theme& t, double value, double max);
Element split_bar(uint64_t down, uint64_t up, const Theme& t, float height);
Element empty(std::string message, const Theme& t);

// The badge letter: the first character of `name` in upper case ("ß" → "SS"), "?" when empty.
std::string initial(const std::string& name);
// The share of `value` in `max` a rail shows: 0 without a positive maximum, else 0.005..1.
double rail_fraction(double value, double max);

// The app-icon cache of this thread. Until the shell installs its loader
// every load fails; a failed load is remembered and not tried again.
class IconCache {
 public:
  using Loader = std::function<std::optional<fw::Image>(const std::string& app)>;
  void set_loader(Loader loader) {
    loader_ = std::move(loader);
    cache_.clear();
  }
  std::optional<fw::Image> get(const std::string& app);

 private:
  Loader loader_;
  std::unordered_map<std::string, std::optional<fw::Image>> cache_;
};
IconCache& icon_cache();

}  // namespace ui
