// What the leak checker of the sanitizer build is to ignore in the player's test programs:
// leftovers of libraries that free them only at process exit, if at all.

#ifdef __SANITIZE_ADDRESS__
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    // libx265 (the HEVC fixtures) keeps a few buffers of every encoder after it is closed.
    return "leak:libx265.so\n"
#ifdef MT_X11_SUITE
           // libdbus, which SDL's X11 driver loads, keeps allocations until a dbus_shutdown SDL
           // never calls.
           "leak:libdbus-1.so\n"
#endif
        ;
}
#endif
