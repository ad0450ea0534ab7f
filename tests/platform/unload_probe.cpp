// Loads the library named first, has it keep memory, and unloads it. The leak
// check reports at exit.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  void* library = argc > 1 ? dlopen(argv[1], RTLD_NOW) : nullptr;
  auto* hold = library ? reinterpret_cast<void (*)()>(dlsym(library, "hold")) : nullptr;
  if (!hold) {
    std::fprintf(stderr, "unload_probe: %s\n", dlerror());
    return 2;
  }
  hold();
  dlclose(library);
  return 0;
}
