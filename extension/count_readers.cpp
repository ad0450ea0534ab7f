#include "extension/count_readers.h"

#include <algorithm>

namespace PurlowFilter {

CountReaders::Share CountReaders::share(Reader reader, const Viewer& viewer, const std::vector<ProcessReading>& reading,
                                        Time now) {
  viewers_[reader] = viewer;
  Share out;
  std::map<std::pair<int32_t, uint64_t>, Ended> still;  // the ended processes of this reading alone
  for (const ProcessReading& p : reading) {
    bool seen = sees(viewer, p.uid, users_);
    if (seen) out.table.push_back(p.row);
    if (!p.ended) continue;
    auto key = std::make_pair(p.id.pid, p.id.start);
    auto known = ended_.find(key);
    Ended e = known != ended_.end() ? std::move(known->second) : Ended{now, {}};
    if (seen && std::find(e.given.begin(), e.given.end(), reader) == e.given.end()) e.given.push_back(reader);
    if (everyone_has(p, e) || now - e.since >= kKeepEnded) out.spent.push_back(p.id);
    else still.emplace(key, std::move(e));
  }
  ended_ = std::move(still);
  return out;
}

bool CountReaders::everyone_has(const ProcessReading& p, const Ended& e) const {
  return std::all_of(viewers_.begin(), viewers_.end(), [&](const auto& r) {
    return !sees(r.second, p.uid, users_) || std::find(e.given.begin(), e.given.end(), r.first) != e.given.end();
  });
}

}  // namespace PurlowFilter
