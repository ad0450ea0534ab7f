// Buttons that answer a question or change what is blocked take no click for
// a moment after they land under the pointer where it was just pressed: the
// row above them was answered, the control they replace was clicked, or the
// page scrolled to them. A double click, or a second click meant for what was
// there, then reaches nothing.
#pragma once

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

}  // namespace firewall
