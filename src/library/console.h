// Console output shared with the host, and the text formats of the library's
// console lines and files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Line end of every text file the library writes.
#if defined(_WIN32)
inline constexpr std::string_view EOL = "\r\n";
#else
inline constexpr std::string_view EOL = "\n";
#endif

// Standard output, flushed at once.
void con_write(std::string_view text);  // text without line end (progress dots, prompts)
void con_line(std::string_view text);   // text followed by the line end

std::string fmt_int(int64_t v, int width = 0);             // decimal, right-aligned in width
std::string fmt_fixed(double v, int width, int decimals);  // fixed notation, right-aligned
std::string fmt_sci22(double v);                           // " d.ddddddddddddddE+ddd"
std::string fmt_sci16(double v);                           // " d.ddddddddE+ddd"
std::string fmt_counter(double v);                         // whole number, no sign on zero (file-name counters)

}  // namespace qv
