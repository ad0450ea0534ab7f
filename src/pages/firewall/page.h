// The Firewall room of the main window: the header with the "Blocking"
// switch and the status line, the setup banner, the tab row, and the Apps,
// Rules and Blocklists tabs with the app inspector. The page's state is the
// main window's fields; every change goes through a rule operation and a push.
#pragma once

#include <optional>
#include <string>

#include "firewall/filter.h"
#include "framework/element.h"
#include "kit/theme.h"
#include "pages/window/window.h"

namespace firewall {

// What the page's parts draw with: the main window holding the page state,
// its platform window and the application, and the palette.
struct Page {
  window::MainWindow& mw;
  fw::Window& window;
  fw::App& app;
  const theme::Theme& t;
};

// The command that starts the installed filter service, now and at every boot.
inline constexpr const char* SERVICE_COMMAND = "sudo systemctl enable --now purlow-filter";
// What a copy that the service does not serve needs for blocking.
inline constexpr const char* OTHER_COPY =
    "Blocking needs the installed Purlow package, or this copy started as root with scripts/run; until then, "
    "the switches below save rules for later.";
// An app whose connection is held for the user's answer.
inline constexpr const char* WAITING = "Waiting for your answer";
// The filter service went away while filtering was on.
inline constexpr const char* STOPPED = "Not blocking: the filter service stopped";

// Whether the filter lets this user read but not change it: the page then
// says so and takes no changes.
bool read_only(const Page& p);
// The Rules tab's note for a user who only reads.
inline constexpr const char* READ_ONLY_RULES = "Read only: the rules in force";
// Whether this window's own block lists are not the ones in force: it only
// reads, or another window's change is in force. Their figures are then not
// shown, only the size of the list in force.
bool lists_not_in_force(const Page& p);

// Whether this copy is the installed app, the one program the filter service
// serves; a copy elsewhere (a build tree, a user's folder) is not.
bool served_copy();

fw::Element page(const Page& p);

// "Watching only: this copy can't block" for a copy that cannot block, else
// by the filter's state ("Blocking · 3 connections blocked today").
std::string status_line(bool available, filter::FilterState state, const store::Log& log);
// Blocked connections in today's record.
uint64_t blocked_today(const store::Log& log);

fw::Element head(const Page& p);
std::optional<fw::Element> banner(const Page& p);
fw::Element tab_row(const Page& p);

fw::Element apps_tab(const Page& p);
fw::Element rules_view(const Page& p);
fw::Element lists_view(const Page& p);

// The side card of one app: traffic, standing, conditional blocks, pauses
// and its other rules. `closable`: the Firewall page's card, with the close
// and "Where it goes" buttons.
fw::Element inspector(const Page& p, const std::string& app, bool closable);

// Adds the address typed into the list field: only http:// and https://
// addresses; another text stays in the field with a message and changes nothing.
void add_list(window::MainWindow& mw, fw::Window& window, fw::App& app);
// The message under the field after a refused address, while the field holds it.
inline constexpr const char* BAD_ADDRESS = "Only addresses that begin with https:// or http:// can be added.";

}  // namespace firewall
