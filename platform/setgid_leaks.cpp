// Built into the sanitized programs that run setgid (the app, and the tests'
// stand-ins for it). The leak check traces its own process, which a tracer
// holding the real group may not do to one running with another effective
// group, and such a process reads no sanitizer options: it is left off there.
#include <unistd.h>

extern "C" int __lsan_is_turned_off() { return getegid() != getgid(); }
