// Decimal text of doubles for the engine's CSV and JSON files: the shortest
// text that reads back to the same double.
#pragma once

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace quorvex {

// Shortest round-trip text; whole numbers below 10^15 in plain digits (a
// sweep of 1000000, not 1e+06); "nan", "inf" and "-inf" for non-finite values.
// Written at `out`, which has room for kNumberChars characters; returns the
// end of the text.
constexpr size_t kNumberChars = 32;
inline char* number_chars(double v, char* out) {
    const bool whole = v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v));
    return (whole ? std::to_chars(out, out + kNumberChars, static_cast<long long>(v))
                  : std::to_chars(out, out + kNumberChars, v))
        .ptr;
}

inline std::string number_text(double v) {
    char buf[kNumberChars];
    return std::string(buf, number_chars(v, buf));
}

// Parses the whole of `text` as a double (also "nan", "inf", "-inf");
// false when any character is left over or the text is no number.
inline bool parse_number(std::string_view text, double& v) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

}  // namespace quorvex
