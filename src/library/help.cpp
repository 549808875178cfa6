// The help banner.
#include "library/console.h"
#include "library/quorvex.h"
#include "library/platform.h"

// Prints a fixed banner naming the library's calls to standard output. The list is plain text, not
// derived from the exports, so adding or renaming one means editing it by hand.
extern "C" QV_API void _Help(void) {
    static const char* const lines[] = {
        "Dynamic Link Library Quorvex.DLL",
        "for amphipathic macromolecules equilibrium study",
        "======================================================",
        "     stable single thread version",
        "======================================================",
        "procedure/function list: ",
        "Tools: _help, _SAW, _WL, _RL, _free",
        "Moves: _End_Move, _Reptation, _Crankshaft, _Kink_Jump,",
        "       _CutAndPaste, _Pivot,",
        "       _ToCenter, _Shift, _Rotate, _Inverse",
        "       or simply _Move(strategy)",
        "Results: _SurEv, _Radial, _Dump, _Continue, _Find",
        "         _entropy_Zhao_PhC, _energy",
        "=======================================27.12.2020=====",
        "",
    };
    qv::platform::console_window_80x25();
    // con_line adds the newline and flushes each time, so entries hold none and the last, empty
    // one prints a blank line.
    for (const char* l : lines) qv::con_line(l);
}
