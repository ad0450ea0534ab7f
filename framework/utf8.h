// UTF-8 checks for text that comes from outside (tool output, file names,
// resolver answers).
#pragma once

#include <string>
#include <string_view>

namespace fw {

bool valid_utf8(std::string_view s);
// `s` with every invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart, as the Unicode standard recommends).
std::string utf8_lossy(std::string s);

}  // namespace fw
