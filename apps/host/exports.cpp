// Loading the library and binding its exports by name.
#include "host/exports.h"

#include <dlfcn.h>

namespace host {

bool load_library(const std::string& path, Library& lib, std::string& error) {
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib.handle) {
        const char* why = dlerror();
        error = "cannot load the library " + path + (why ? std::string(": ") + why : std::string());
        return false;
    }
    lib.missing.clear();
#define QV_HOST_BIND(name)                                                          \
    lib.fn.name = reinterpret_cast<decltype(lib.fn.name)>(dlsym(lib.handle, #name)); \
    if (!lib.fn.name) lib.missing.push_back(#name);
    // A name that is not found leaves its pointer null, so callers must test it before calling.
    QV_HOST_EXPORTS(QV_HOST_BIND)
#undef QV_HOST_BIND
    return true;
}

}  // namespace host
