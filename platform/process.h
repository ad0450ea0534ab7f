// Running a child program: an argument list (never a shell), optional bytes
// on its standard input, a time limit. Tests replace the runner with a double
// that records the calls and answers from a script. Also a program that runs
// beside the app for as long as the app wants it, over pipes.
#pragma once

#include "platform/seam.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/result.h"

namespace platform {

struct ProcessOutput {
  int status = -1;          // exit status; -1 when it ended by a signal, timed out or was cut
  bool timed_out = false;
  std::string out;
  std::string err;
  // The system's text when the input could not be written in full (the child
  // closed its standard input or exited first); empty otherwise.
  std::string input_error;
  // Standard output passed the request's `max_out`: the child was ended and
  // `out` holds the first `max_out` bytes.
  bool cut = false;
  bool success() const { return status == 0 && !timed_out && !cut; }
};

struct ProcessRequest {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::optional<std::string> input;
  std::chrono::milliseconds timeout{60000};
  // The most standard output taken; a child that writes more is ended.
  size_t max_out = std::numeric_limits<size_t>::max();
};

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // A failure to start the program is an Error; anything after that is an output.
  virtual fw::Result<ProcessOutput> run(const ProcessRequest& request) = 0;
  fw::Result<ProcessOutput> run(std::vector<std::string> argv) {
    ProcessRequest request;
    request.argv = std::move(argv);
    return run(request);
  }
};

// fork/exec through posix_spawn; the child gets no terminal, a clean
// standard input unless bytes are given, and no descriptor but its three.
class SystemRunner final : public ProcessRunner {
 public:
  using ProcessRunner::run;
  fw::Result<ProcessOutput> run(const ProcessRequest& request) override;
};

// Test double: records every request and answers with `respond`.
class RecordingRunner final : public ProcessRunner {
 public:
  using ProcessRunner::run;
  using Responder = std::function<fw::Result<ProcessOutput>(const ProcessRequest&)>;
  explicit RecordingRunner(Responder respond) : respond_(std::move(respond)) {}
  fw::Result<ProcessOutput> run(const ProcessRequest& request) override;
  std::vector<ProcessRequest> calls() const;

 private:
  Responder respond_;
  mutable std::mutex m_;
  std::vector<ProcessRequest> calls_;
};

// A program that runs beside this process for as long as the object lives.
// Its standard input and output are pipes to this process, its standard
// error is this process's, its environment is `env` alone; it holds no other
// descriptor of this process's and not the app's group. The object's end
// closes the child's input (its sign to end), ends it and waits for it.
class Companion {
 public:
  static fw::Result<std::unique_ptr<Companion>> start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& env);
  ~Companion();
  Companion(const Companion&) = delete;
  Companion& operator=(const Companion&) = delete;
  // This end of the child's standard output; reads never block.
  int output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  Companion(pid_t pid, int input, int output) : pid_(pid), input_(input), output_(output) {}
  pid_t pid_;
  int input_;
  int output_;
};

// Makes a write to a pipe or socket whose reader is gone fail with EPIPE
// instead of ending the process: both programs call it first thing. Children
// get the default action back.
void ignore_broken_pipes();

// Forgets every environment variable that would make Qt, GTK, GIO, the
// graphics stack or the C library load code from a folder the user names
// (plug-in, platform, theme, input-method and module paths). The app calls it
// first thing, before anything reads them; the plug-ins it loads then come
// from root's folders alone.
void drop_code_paths();

// The app runs setgid to a group of its own, which the filter trusts; the
// files it makes are still its user's. From here on the calling thread, and
// every thread it starts, makes them with the user's own group, not the
// app's (the file system's group; the effective group, which the app's
// connections carry, stays). The app calls it first thing, before any thread.
void make_files_as_user();

// No program the app starts keeps the app's group: the child of every fork(),
// whatever code forks it (the D-Bus library forks and executes a program for
// some bus addresses, which the user may name), first takes the user's own
// group as its real, effective and saved one. posix_spawn runs no fork
// handlers: the runner's children drop the group by themselves.
void drop_group_in_children();

// Closes the process to debuggers of its own user: no ptrace attach, no
// reading of its memory through /proc, no core file. The app calls it first
// thing, before it holds anything worth taking. Children get it back at exec.
void refuse_debuggers();

// The process's runner: the system's unless a test installs another.
Seam<ProcessRunner>& runner_seam();
inline ProcessRunner& runner() { return runner_seam().get(); }

using ScopedRunner = Scoped<ProcessRunner, runner_seam>;

}  // namespace platform
