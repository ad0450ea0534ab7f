// Lines of one kind on standard error at a bounded rate: anyone may make the
// daemon refuse a connection, and each refusal must not cost a line. At most
// kLines lines go out in each window of kWindow; the ones left out are
// counted, and the count goes out before the next line that does.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace PurlowFilter {

class RateLog {
 public:
  static constexpr int kLines = 10;
  static constexpr std::chrono::seconds kWindow{60};

  // `what` names the lines in the count: "refused connections".
  explicit RateLog(std::string what) : what_(std::move(what)) {}
  // Writes "Purlow filter: TEXT", unless the window's lines are spent.
  void line(const std::string& text);

 private:
  std::string what_;
  std::mutex m_;
  std::chrono::nanoseconds window_start_{-1};
  int written_ = 0;   // in this window
  long left_out_ = 0;  // since the last line written
};

}  // namespace PurlowFilter
