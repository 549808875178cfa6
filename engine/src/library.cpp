/*
 * Loads a shared library and fills a table of function pointers with its exports. An absent export
 * is only noted, and becomes an error when require() is asked for it.
 */
#include "quorvex/library.h"

#include <dlfcn.h>

#include <algorithm>

namespace quorvex {

Library::Library(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        throw LibraryError("cannot load the library " + path + ": " + (why ? why : "unknown error"));
    }
#define QV_EXPORT_LOOKUP(name)                                              \
    fn_.name = reinterpret_cast<decltype(fn_.name)>(dlsym(handle_, #name)); \
    if (!fn_.name) missing_.push_back(#name);
    QV_EXPORTS(QV_EXPORT_LOOKUP)
#undef QV_EXPORT_LOOKUP
}

// The pointers in fn_ are invalid after this, so no caller may outlive the Library.
Library::~Library() {
    if (handle_) dlclose(handle_);
}

void Library::require(const char* name, const std::string& why) const {
    if (std::find(missing_.begin(), missing_.end(), name) != missing_.end())
        throw LibraryError(path_ + " lacks the export " + name + ", needed " + why);
}

}  // namespace quorvex
