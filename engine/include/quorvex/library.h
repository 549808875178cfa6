// The library as the engine sees it: Quorvex.so loaded with dlopen and every
// export looked up by name, called through a pointer of the type the public
// header gives it.  One Library per process: the library keeps one random
// generator per loaded copy.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "quorvex.h"

namespace quorvex {

#define QV_EXPORTS(X)                                                                                                 \
    X(_Help)                                                                                                          \
    X(_RL) X(_WL) X(_SAW) X(_SAW_slit) X(_Free) X(_Test) X(_Move) X(_MoveP) X(_End_move) X(_Kink_jump) X(_Crankshaft) \
        X(_Reptation) X(_CutAndPaste) X(_Pivot) X(_Shift) X(_Rotate) X(_RotateTowards0) X(_ToCenter) X(_Inverse)      \
            X(_InverseTowards0) X(_Dump) X(_Continue) X(_energy) X(_entropy_Zhao_PhC) X(_Radial) X(_Find) X(_SurEv)

struct Exports {
#define QV_EXPORT_FIELD(name) decltype(&::name) name = nullptr;
    QV_EXPORTS(QV_EXPORT_FIELD)
#undef QV_EXPORT_FIELD
};

struct LibraryError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Library {
public:
    // Loads the file and looks up all 28 exports.  Throws LibraryError when
    // the file cannot be loaded; exports it lacks are listed in missing().
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    const Exports& fn() const { return fn_; }
    const std::string& path() const { return path_; }
    const std::vector<std::string>& missing() const { return missing_; }
    // Throws LibraryError naming the export and `why` when it is missing.
    void require(const char* name, const std::string& why) const;

private:
    void* handle_ = nullptr;
    std::string path_;
    Exports fn_;
    std::vector<std::string> missing_;
};

}  // namespace quorvex
