// Preloaded into the app in a sanitized run: one leak of a known size as the
// program starts, which the leak check at its exit must report.
#include <cstdlib>

namespace {

void* volatile sink;

__attribute__((constructor)) void leak() {
  sink = std::malloc(4321);
  sink = nullptr;
}

}  // namespace
