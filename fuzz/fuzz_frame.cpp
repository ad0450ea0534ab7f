// libFuzzer target: the frame reader on any byte stream, cut at the places the
// input's first byte chooses. Every frame it yields must re-encode to exactly
// the bytes it consumed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "link/frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 64 + 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  frame::Reader reader(4096);
  std::string echoed;
  for (size_t at = 0; at < stream.size() && !reader.broken(); at += step) {
    reader.feed(stream.substr(at, step));
    while (auto f = reader.next()) {
      if (f->payload.size() > 4096) __builtin_trap();
      echoed += frame::encode(f->kind, f->payload);
    }
  }
  if (stream.substr(0, echoed.size()) != echoed) __builtin_trap();
  return 0;
}
