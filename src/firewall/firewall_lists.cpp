#include "firewall/firewall.h"

#include <cstdio>

#include "firewall/rules.h"

namespace firewall {

void set_list(fw::App& app, const std::string& url, bool on, bool own) {
  rules::edit_quietly(app, [&](Firewall& fw) {
    std::erase_if(fw.lists, [&](const List& l) { return l.url == url; });
    if (on) fw.lists.push_back(List{url, 0, 0, own});
  });
  // A list turned off or on anew starts without a copy of its own.
  std::remove(rules::good_copy(url).c_str());
}

}  // namespace firewall
