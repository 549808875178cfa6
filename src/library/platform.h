// Platform layer: what the library needs of the operating system.
#pragma once

#include <cstdint>
#include <string>

namespace qv::platform {

uint32_t tick_ms();     // milliseconds since the system started, 32 bits
int processor_count();  // processors in the affinity set (low 32 bits of the mask)
void sleep_ms(int ms);
void console_window_80x25();  // no console text window here: nothing to do
void console_clear();         // clears the window when standard output is a terminal

struct LocalTime {
    int year, month, day, hour, minute, second;
};
LocalTime now();
std::string long_time(const LocalTime& t);  // HH:MM:SS

}  // namespace qv::platform
