// The application on the manual loop (a virtual clock, a background pool, the
// app object) for tests of the periodic loops, and canned child-program output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/app.h"
#include "platform/process.h"

namespace testkit {

struct AppLoop {
  explicit AppLoop(int64_t wall_start = 1700000000) : fg(wall_start) {}
  // Runs what is due and waits for the background work it started.
  void settle() { fg.settle(bg); }
  // Moves the virtual clock by `s` seconds, then settles.
  void step(double s) {
    fg.advance_seconds(s);
    settle();
  }

  fw::ManualLoop fg;
  fw::Background bg{2};
  std::unique_ptr<fw::App> app = std::make_unique<fw::App>(fg, bg);
};

// A runner's answer: the program printed `out` and exited with `status`.
inline platform::RecordingRunner::Responder prints(std::string out, int status = 0) {
  return [out = std::move(out), status](const platform::ProcessRequest&) {
    platform::ProcessOutput o;
    o.status = status;
    o.out = out;
    return fw::Result<platform::ProcessOutput>(o);
  };
}

// A runner's answer: the program could not be started.
inline platform::RecordingRunner::Responder missing_program() {
  return [](const platform::ProcessRequest&) { return fw::Result<platform::ProcessOutput>(fw::err("no such file")); };
}

}  // namespace testkit
