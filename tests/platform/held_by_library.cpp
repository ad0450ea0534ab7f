// A library that keeps memory from its own data, as a graphics driver does.
#include <cstdlib>

extern "C" {
void* held_by_library;
void hold() { held_by_library = std::malloc(128); }
}
