// The library's 28 exports by name, in ordinal order (ordinal = index + 1):
// what every host may look up.  Header only, so that the Windows host built
// without the test support library can use it too.
#pragma once

namespace qvtest {

constexpr int kExportCount = 28;

constexpr const char* kExportNames[kExportCount] = {
    "_energy",
    "_entropy_Zhao_PhC",
    "_SurEv",
    "_SAW_slit",
    "_MoveP",
    "_Move",
    "_Find",
    "_ToCenter",
    "_Pivot",
    "_CutAndPaste",
    "_InverseTowards0",
    "_Inverse",
    "_RotateTowards0",
    "_Rotate",
    "_Shift",
    "_Continue",
    "_Dump",
    "_Radial",
    "_Free",
    "_Kink_jump",
    "_Crankshaft",
    "_Reptation",
    "_End_move",
    "_SAW",
    "_RL",
    "_WL",
    "_Help",
    "_Test",
};

}  // namespace qvtest
