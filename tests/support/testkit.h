// Shared test helpers: a temporary HOME, a fixed time zone, captured stderr.
#pragma once

#include <string>

namespace testkit {

// A fresh temporary folder set as HOME for the object's lifetime.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  const std::string& path() const { return path_; }
  // The data folder inside it.
  std::string data() const;

 private:
  std::string path_;
  std::string previous_;
  bool had_previous_ = false;
};

// Sets TZ for the object's lifetime.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz);
  ~ScopedTz();

 private:
  std::string previous_;
  bool had_previous_ = false;
};

// Captures what is written to standard error while it lives.
class CaptureStderr {
 public:
  CaptureStderr();
  ~CaptureStderr();
  // Stops capturing and returns the text.
  std::string take();
  // The text so far; capturing goes on.
  std::string peek() const;

 private:
  int saved_ = -1;
  std::string file_;
  bool done_ = false;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// The permission bits of `path` (setuid, setgid and sticky among them), -1
// when it is missing.
int mode_of(const std::string& path);

}  // namespace testkit
