// libFuzzer target: the frame reader on any byte stream, cut at the places the
// input's first byte chooses, gathering every frame or streaming block lists
// in pieces. Every frame it yields (a streamed one put back together from its
// pieces) must re-encode to exactly the bytes it consumed.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/frame.h"

namespace {

void check(std::string_view stream, size_t step, std::optional<frame::Kind> streamed) {
  frame::Reader reader(4096, streamed);
  std::string echoed, pieces;
  for (size_t at = 0; at < stream.size() && !reader.broken(); at += step) {
    reader.feed(stream.substr(at, step));
    while (auto f = reader.next()) {
      if (f->payload.size() > (f->kind == streamed ? step + frame::kHeader : 4096)) __builtin_trap();
      if (f->more && f->kind != streamed) __builtin_trap();
      pieces += f->payload;
      if (f->more) continue;
      echoed += frame::encode(f->kind, pieces);
      pieces.clear();
    }
  }
  if (stream.substr(0, echoed.size()) != echoed) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  size_t step = data[0] % 64 + 1;
  std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
  check(stream, step, std::nullopt);
  check(stream, step, frame::Kind::set_blocklist);
  return 0;
}
