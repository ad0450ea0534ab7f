// libFuzzer target: the stored block list's reader. The input's first byte
// says how many names the trailer claims and whether it is checked as the
// file itself; otherwise the rest are the buckets, under a trailer that
// matches them (so that the checks past the checksum are reached). A file
// that is taken holds the count its trailer says, and answers look-ups of
// any name without reading outside it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "extension/blocklist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint64_t count = data[0] & 0x7f;
  std::string file(rest);
  if (!(data[0] & 0x80)) {
    uint64_t fields[] = {count, rest.size(), PurlowFilter::Blocklist::checksum(rest)};
    file += "PurlowB1" + std::string(reinterpret_cast<const char*>(fields), sizeof fields);
  }
  int fd = memfd_create("stored", MFD_CLOEXEC);
  if (fd < 0 || write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) __builtin_trap();
  auto list = PurlowFilter::Blocklist::open(fd);
  close(fd);
  if (!list) return 0;
  if (!(data[0] & 0x80) && list->size() != count) __builtin_trap();
  for (size_t from = 0; from < rest.size(); from += 7) (void)list->contains(rest.substr(from, 12));
  return 0;
}
