#include "firewall/firewall.h"

#include "firewall/rules.h"

namespace firewall {

void set_list(fw::App& app, const std::string& url, bool on, bool own) {
  rules::edit_quietly(app, [&](Firewall& fw) {
    std::erase_if(fw.lists, [&](const List& l) { return l.url == url; });
    if (on) fw.lists.push_back(List{url, 0, 0, own});
  });
}

}  // namespace firewall
