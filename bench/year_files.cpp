// Writes the benchmarks' busy year as month files into the data folder under
// the HOME given as the only argument, for measuring the whole app on it:
//   year_files DIR && HOME=DIR unshare --net purlow
#include <cstdio>
#include <string>

#include "usage_year.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: year_files HOME\n", stderr);
    return 2;
  }
  store::Log log = usage_year::make_year();
  for (const auto& [key, day] : log.days) log.dirty.insert(key.substr(0, 7));
  log.save_in(std::string(argv[1]) + "/Library/Application Support/Purlow");
  return log.dirty.empty() ? 0 : 1;
}
