// Entry point of the shared library. On Windows it starts Windows Sockets
// when the library is loaded and cleans up when it is unloaded; POSIX needs
// no such step.
#if defined(_WIN32)
#include "platform/win32/LibraryEntry.inc"
#endif
