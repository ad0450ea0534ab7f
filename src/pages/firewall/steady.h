// Buttons that answer a question or change what is blocked take no click for
// a moment after they land under the pointer where it was just pressed: the
// row above them was answered, the control they replace was clicked, or the
// page scrolled to them. A double click, or a second click meant for what was
// there, then reaches nothing. The banner over the tabs holds its room in
// the same way, so that rows do not slide under the pointer as it comes or goes.
#pragma once

#include <optional>
#include <string>

#include "framework/element.h"

namespace firewall {

// How long a button that landed under a press stays idle, on the app's clock.
inline constexpr double MOMENT = 1.0;  // seconds

// Makes the Firewall page (id "firewall") remember where and when the
// pointer was last pressed in it; its steady buttons go by that press.
fw::Element record_presses(fw::Element page);

// `button`, with id `id` and showing `what` (what it answers or changes, so
// that another question's button in the same place counts as new), running
// `click` unless it landed under the last press less than a moment ago.
fw::Element steady(fw::Element button, const fw::ElementId& id, std::string what, fw::MouseFn click);

// The page's banner (`banner`, if any) in a room of its own. While the
// pointer is on the page below its head (id "fw-head"), the room keeps the
// height it was last laid out with, empty once the banner went, and a banner
// that comes waits: nothing under the pointer moves. The banner in the room is
// always the current one.
std::optional<fw::Element> steady_banner(fw::Window& w, std::optional<fw::Element> banner);
// A child for the page that renders it again once the pointer left the part
// below its head while the banner's room was held.
fw::Element banner_keeper();

}  // namespace firewall
