// Minimal dlopen/dlsym over LoadLibrary/GetProcAddress, so that the test
// programs load the library the same way on Windows.
#pragma once
#include <windows.h>

#define RTLD_NOW 2
#define RTLD_LAZY 1
#define RTLD_LOCAL 0
#define RTLD_GLOBAL 0x100

inline void* dlopen(const char* path, int) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
inline void* dlsym(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
inline int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }
inline const char* dlerror() { return "cannot load the library or find the symbol"; }
