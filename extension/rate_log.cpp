/*
 * Writes a line to standard error unless this window's lines are spent, counting the ones left
 * out, all under one lock.
 */
#include "extension/rate_log.h"

#include <cstdio>

#include "platform/clock.h"

namespace PurlowFilter {

void RateLog::line(const std::string& text) {
  std::lock_guard lock(m_);
  auto now = platform::clock().monotonic();
  // A negative start means no window yet, so the first line opens one.
  if (window_start_.count() < 0 || now - window_start_ >= kWindow) {
    window_start_ = now;
    written_ = 0;
  }
  if (written_ == kLines) {
    ++left_out_;
    return;
  }
  ++written_;
  if (left_out_ > 0) std::fprintf(stderr, "Purlow filter: %ld more %s not logged\n", left_out_, what_.c_str());
  left_out_ = 0;
  std::fprintf(stderr, "Purlow filter: %s\n", text.c_str());
}

}  // namespace PurlowFilter
