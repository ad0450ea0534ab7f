/*
 * Tests get scoped changes to the process environment: HOME pointed at a fresh temporary folder,
 * TZ set and reapplied with tzset, and descriptor 2 redirected into a temporary file. Each
 * constructor saves the value it replaces, and its destructor restores it. The free functions
 * read, write and inspect files for assertions.
 */
#include "testkit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testkit {

TempHome::TempHome() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "purlow-home-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
  if (const char* h = std::getenv("HOME")) {
    previous_ = h;
    had_previous_ = true;
  }
  ::setenv("HOME", path_.c_str(), 1);
}

// HOME is unset again when it was unset at construction, so no empty value is left behind.
TempHome::~TempHome() {
  if (had_previous_) {
    ::setenv("HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempHome::data() const { return path_ + "/Library/Application Support/Purlow"; }

ScopedTz::ScopedTz(const char* tz) {
  if (const char* t = std::getenv("TZ")) {
    previous_ = t;
    had_previous_ = true;
  }
  ::setenv("TZ", tz, 1);
  ::tzset();
}

ScopedTz::~ScopedTz() {
  if (had_previous_) {
    ::setenv("TZ", previous_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

CaptureStderr::CaptureStderr() {
  // Flushes first so text buffered before the capture still goes to the real stderr and not into
  // the file.
  std::fflush(stderr);
  char tmpl[] = "/tmp/purlow-stderr-XXXXXX";
  int fd = ::mkstemp(tmpl);
  file_ = tmpl;
  // Keeps a copy of the original descriptor 2 for take to restore; fd can be closed once 2 refers
  // to the file.
  saved_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

std::string CaptureStderr::take() {
  // done_ makes the restore happen once, so the destructor does nothing after an explicit take.
  if (!done_) {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    done_ = true;
  }
  std::string text = read_file(file_);
  ::unlink(file_.c_str());
  return text;
}

std::string CaptureStderr::peek() const {
  std::fflush(stderr);
  return read_file(file_);
}

CaptureStderr::~CaptureStderr() {
  if (!done_) take();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

int mode_of(const std::string& path) {
  struct stat st{};
  // The mask drops the file-type bits: a 0644 regular file gives 0644, not 0100644.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace testkit
