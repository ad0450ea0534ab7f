// Writes the benchmarks' busy year as month files into the data folder under
// the HOME given, for measuring the whole app on it; with --unsorted, no map's
// keys are in sorted order (as in a file from another tool):
//   year_files [--unsorted] DIR && HOME=DIR unshare --net purlow
#include <cstdio>
#include <string>
#include <string_view>

#include "usage_unsorted.h"
#include "usage_year.h"

int main(int argc, char** argv) {
  bool unsorted = argc == 3 && std::string_view(argv[1]) == "--unsorted";
  if (argc != 2 && !unsorted) {
    std::fputs("usage: year_files [--unsorted] HOME\n", stderr);
    return 2;
  }
  std::string folder = std::string(argv[argc - 1]) + "/Library/Application Support/Purlow";
  store::Log log = usage_year::make_year();
  for (const auto& [key, day] : log.days) log.dirty.insert(key.substr(0, 7));
  log.save_in(folder);
  if (unsorted) usage_year::unsort_months(folder);
  return log.dirty.empty() ? 0 : 1;
}
