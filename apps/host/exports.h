// The library as quorvex-run sees it: loaded with dlopen, every export looked
// up by name and called through a pointer of the type the public header gives
// it (so a mismatch between header and library shows at compile time here and
// at run time in the end-to-end tests).
#pragma once

#include <string>
#include <vector>

#include "library/quorvex.h"

namespace host {

#define QV_HOST_EXPORTS(X)                                                                   \
    X(_Help) X(_RL) X(_WL) X(_SAW) X(_SAW_slit) X(_Free) X(_Test) X(_Move) X(_MoveP)         \
    X(_End_move) X(_Kink_jump) X(_Crankshaft) X(_Reptation) X(_CutAndPaste) X(_Pivot)        \
    X(_Shift) X(_Rotate) X(_RotateTowards0) X(_ToCenter) X(_Inverse) X(_InverseTowards0)     \
    X(_Dump) X(_Continue) X(_energy) X(_entropy_Zhao_PhC) X(_Radial) X(_Find) X(_SurEv)

struct Exports {
#define QV_HOST_FIELD(name) decltype(&::name) name = nullptr;
    QV_HOST_EXPORTS(QV_HOST_FIELD)
#undef QV_HOST_FIELD
};

struct Library {
    void* handle = nullptr;
    Exports fn;
    std::vector<std::string> missing;  // exports the library does not have
};

// Loads the library file and looks up all 28 exports; false (with a message)
// when the file cannot be loaded.  Missing exports are listed, not fatal.
bool load_library(const std::string& path, Library& lib, std::string& error);

}  // namespace host
