// Built into the sanitized app only. The leak check runs at exit, after Qt's
// Wayland plug-in has closed the graphics driver it loaded: memory the driver
// still held from its own data (on some machines and drivers, not others)
// would then be reported as leaked from an unknown module. Kept loaded, the
// driver's data still points at it, as in a run that never unloads, while a
// leak of the app's own code is still found.
extern "C" int dlclose(void*) { return 0; }
