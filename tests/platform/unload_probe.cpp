// Loads the library named first, has it keep memory, and unloads it; with
// "leak", it then leaks memory of its own. The leak check reports at exit.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

void* volatile sink;

__attribute__((noinline)) void leak() {
  sink = std::malloc(4321);
  sink = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  void* library = argc > 1 ? dlopen(argv[1], RTLD_NOW) : nullptr;
  auto* hold = library ? reinterpret_cast<void (*)()>(dlsym(library, "hold")) : nullptr;
  if (!hold) {
    std::fprintf(stderr, "unload_probe: %s\n", dlerror());
    return 2;
  }
  hold();
  dlclose(library);
  if (argc > 2 && std::string_view(argv[2]) == "leak") leak();
  return 0;
}
