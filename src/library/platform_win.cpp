// Platform layer for Windows.
#if defined(_WIN32)
#include <windows.h>

#include <cstdio>

#include "library/platform.h"

namespace qv::platform {

// GetTickCount is itself a 32-bit count, so it wraps to 0 after about 49.7 days.
uint32_t tick_ms() { return static_cast<uint32_t>(GetTickCount()); }

int processor_count() {
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) {
        uint32_t low = static_cast<uint32_t>(process_mask);
        int n = 0;
        // Each pass clears the lowest set bit, so the loop runs once per processor: 1011 becomes
        // 1010, 1000, then 0, giving 3.
        for (; low; low &= low - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return static_cast<int>(info.dwNumberOfProcessors);
}

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void console_window_80x25() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return;
    if (info.dwSize.X < 80 || info.dwSize.Y < 25) return;  // smaller console: window unchanged
    // Right and bottom are inclusive, so 0 to 79 and 0 to 24 make 80 columns by 25 rows.
    SMALL_RECT window{0, 0, 79, 24};
    SetConsoleWindowInfo(out, TRUE, &window);
}

void console_clear() {
    // Text still buffered by stdio must reach the console first, or it would appear after the
    // clear.
    std::fflush(stdout);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The query fails when output is redirected to a file or pipe, and nothing is cleared then.
    if (out == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y), done = 0;
    COORD home{0, 0};
    // The fill starts at the top left and covers the whole screen buffer, not just the visible
    // window. It leaves the cursor where it was, so the cursor is moved home separately below.
    FillConsoleOutputCharacterA(out, ' ', cells, home, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, cells, home, &done);
    SetConsoleCursorPosition(out, home);
}

LocalTime now() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

std::string long_time(const LocalTime& t) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(t.year);
    st.wMonth = static_cast<WORD>(t.month);
    st.wDay = static_cast<WORD>(t.day);
    st.wHour = static_cast<WORD>(t.hour);
    st.wMinute = static_cast<WORD>(t.minute);
    st.wSecond = static_cast<WORD>(t.second);
    char buf[64];
    // The user's long time format, as the system formats it.
    if (GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, buf, sizeof buf) > 0) return buf;
    // Fallback for when the system call returns 0: a fixed 24-hour form.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    return buf;
}

}  // namespace qv::platform
#endif
