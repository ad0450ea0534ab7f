// The filter's folder: root-owned, mode 0700, holding what it last received.
// It is reached without following symbolic links, and used only while it is
// the daemon's own.
// Every write replaces its file atomically, and all writes go through one lock
// in version order, so an older snapshot never lands over a newer one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace PurlowFilter {

class Folder {
 public:
  explicit Folder(std::string dir) : dir_(std::move(dir)) {}

  const std::string& path() const { return dir_; }
  std::optional<std::string> read(const std::string& name) const;
  // Moves a stored file that cannot be read aside as "NAME.bad", with a log
  // line saying why, so that the next start does not meet it again and the
  // bytes stay for a look.
  void set_aside(const std::string& name, std::string_view why) const;
  // What was stored under `name`, through `decode`. none when the file is
  // missing (silently) or cannot be read or decoded: then it is set aside
  // and `bad`, when given, is set.
  template <class T>
  std::optional<T> load(const std::string& name, const std::function<std::optional<T>(std::string_view)>& decode,
                        bool* bad = nullptr) const {
    bool failed = false;
    std::optional<T> value;
    if (auto text = read_logged(name, failed)) {
      value = decode(*text);
      failed = !value;
      if (failed) set_aside(name, "it does not decode");
    }
    if (bad) *bad = failed;
    return value;
  }
  // Hands the stored file to `take` in pieces as they are read, so that it
  // is never held whole, until `take` refuses one. Whether it took them all;
  // none when the file is missing. A file that cannot be read, or whose
  // piece was refused, is set aside.
  std::optional<bool> feed(const std::string& name, const std::function<bool(std::string_view)>& take) const;
  // The stored file opened for reading, for the caller to close; none when
  // it is missing.
  std::optional<fw::Result<int>> open(const std::string& name) const;
  fw::Result<void> remove(const std::string& name);
  // Creates the folder when missing and writes `bytes` through "NAME.tmp" and
  // a rename, unless a version of `name` newer than `version` was already
  // written (then there is nothing to do). Fails with the system's message.
  fw::Result<void> write(const std::string& name, std::string_view bytes, uint64_t version);

  // A file written as its bytes arrive, through a temporary file of its own
  // (several may be under way at once), and put in place by `commit` as
  // `write` puts its bytes; dropped uncommitted, it is removed.
  class Draft {
   public:
    Draft(Draft&& other) noexcept;
    Draft& operator=(Draft&&) = delete;
    ~Draft();
    // The temporary file, open for writing and reading.
    fw::Result<int> fd() const;
    fw::Result<void> commit(uint64_t version);

   private:
    friend class Folder;
    Draft(Folder& folder, std::string tmp, std::string name);
    void remove();
    void failed();  // keeps errno's text, unless a failure came before

    Folder& folder_;
    std::string name_, tmp_;
    int dir_ = -1, fd_ = -1;
    std::string failure_;  // what went wrong first; empty while all is well
  };
  Draft draft(const std::string& name);
  // At start: creates the folder when missing, and says what is wrong when
  // the path leads through a symbolic link, or the folder or a file in it is
  // not the daemon's own (root's), not a regular file, or writable by others.
  fw::Result<void> check() const;

 private:
  // The folder, opened (and created when missing) as check() requires it.
  fw::Result<int> open_dir() const;
  // The file's bytes; a file that is there but cannot be read is set aside
  // and `failed` set.
  std::optional<std::string> read_logged(const std::string& name, bool& failed) const;
  // Moves the written temporary file `tmp` (in the open folder `dir`) over
  // `name`, unless a newer version of it was written; m_ held.
  fw::Result<void> install(int dir, const std::string& tmp, const std::string& name, uint64_t version);

  std::string dir_;
  std::mutex m_;
  std::map<std::string, uint64_t> written_;  // name → last version written
  uint64_t drafts_ = 0;                      // drafts begun, for their files' names
};

}  // namespace PurlowFilter
