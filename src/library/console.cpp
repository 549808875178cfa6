// Console output, text formats and the run-time error path.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "library/console.h"
#include "library/errors.h"

namespace qv {

void con_write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void con_line(std::string_view text) {
    std::string s(text);
    s += '\n';  // stdout is a text stream: the C library supplies the platform line end
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

std::string fmt_int(int64_t v, int width) {
    char buf[32];
    int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    std::string s(buf, static_cast<size_t>(n));
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

namespace {

// Decimal digits of |v| with 15 significant digits: digits[0..14] and the
// decimal exponent of the first digit (v = d0.d1d2... * 10^exp10).
struct Digits15 {
    char d[15];
    int exp10;
    bool zero;
};

Digits15 digits15(double v) {
    Digits15 r{};
    double a = std::fabs(v);
    if (a == 0.0) {
        std::memset(r.d, '0', 15);
        r.exp10 = 0;
        r.zero = true;
        return r;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", a);  // "d.dddddddddddddde+XX"
    r.d[0] = buf[0];
    std::memcpy(r.d + 1, buf + 2, 14);
    r.exp10 = std::atoi(buf + 17);
    r.zero = false;
    return r;
}

// Rounds the 15-digit string half away from zero, keeping `keep` digits
// (0 <= keep < 15). Returns the kept digits (one longer on carry out) and
// adjusts exp10 on carry.
std::string round_digits(const Digits15& g, int keep, int& exp10) {
    std::string s(g.d, g.d + keep);
    exp10 = g.exp10;
    if (g.d[keep] >= '5') {
        int i = keep - 1;
        while (i >= 0 && s[static_cast<size_t>(i)] == '9') s[static_cast<size_t>(i--)] = '0';
        if (i >= 0) {
            ++s[static_cast<size_t>(i)];
        } else {
            s.insert(s.begin(), '1');
            ++exp10;
        }
    }
    return s;
}

std::string pad_left(std::string s, int width) {
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

std::string special(double v) {
    if (std::isnan(v)) return "Nan";
    return v > 0 ? "+Inf" : "-Inf";
}

// Scientific form with `sig` significant digits and a three-digit exponent.
std::string fmt_sci(double v, int sig) {
    if (!std::isfinite(v)) return special(v);
    Digits15 g = digits15(v);
    int e = g.exp10;
    std::string m;
    if (sig >= 15) {
        m.assign(g.d, g.d + 15);
    } else {
        m = round_digits(g, sig, e);
        if (static_cast<int>(m.size()) > sig) m.resize(static_cast<size_t>(sig));  // carry: 10.0 -> 1.0E+1
    }
    std::string s;
    s += std::signbit(v) ? '-' : ' ';
    s += m[0];
    s += '.';
    s.append(m, 1, std::string::npos);
    s += 'E';
    s += e < 0 ? '-' : '+';
    char ex[16];
    std::snprintf(ex, sizeof ex, "%03d", e < 0 ? -e : e);
    s += ex;
    return s;
}

// Fixed notation without padding; `keep_neg_zero` decides whether a negative
// value that rounds to zero keeps its sign.
std::string fixed_text(double v, int decimals, bool keep_neg_zero) {
    if (!std::isfinite(v)) return special(v);
    Digits15 g = digits15(v);
    // digits kept: those before the point (exp10 + 1) plus the decimals
    int keep = g.exp10 + 1 + decimals;
    std::string digits;  // all kept digits, integer part first
    int int_len;         // how many of them are before the point
    if (g.zero || keep < 0) {
        digits.assign(static_cast<size_t>(decimals) + 1, '0');
        int_len = 1;
    } else if (keep >= 15) {
        digits.assign(g.d, g.d + 15);
        digits.append(static_cast<size_t>(keep - 15), '0');
        int_len = g.exp10 + 1;
    } else {
        int e;
        digits = round_digits(g, keep, e);
        int_len = e + 1;
        if (keep == 0 && digits.empty()) digits.assign(1, '0');
        if (digits.size() < static_cast<size_t>(int_len + decimals))
            digits.append(static_cast<size_t>(int_len + decimals) - digits.size(), '0');
    }
    // Leading zeros for values below one.
    if (int_len <= 0) {
        digits.insert(0, static_cast<size_t>(1 - int_len), '0');
        int_len = 1;
    }
    // Drop surplus leading zeros (never the one before the point).
    while (int_len > 1 && digits[0] == '0') {
        digits.erase(0, 1);
        --int_len;
    }
    std::string s = digits.substr(0, static_cast<size_t>(int_len));
    if (decimals > 0) {
        s += '.';
        s += digits.substr(static_cast<size_t>(int_len), static_cast<size_t>(decimals));
    }
    bool all_zero = s.find_first_not_of("0.") == std::string::npos;
    if (std::signbit(v) && (keep_neg_zero || !all_zero)) s.insert(0, 1, '-');
    return s;
}

}  // namespace

std::string fmt_fixed(double v, int width, int decimals) { return pad_left(fixed_text(v, decimals, true), width); }

std::string fmt_sci22(double v) { return fmt_sci(v, 15); }

std::string fmt_sci16(double v) { return fmt_sci(v, 9); }

std::string fmt_counter(double v) { return fixed_text(v, 0, false); }

[[noreturn]] void fatal(int code, std::string_view what) {
    std::fflush(stdout);
    std::string msg = "Runtime error " + std::to_string(code) + ": " + std::string(what) + "\n";
    std::fwrite(msg.data(), 1, msg.size(), stderr);
    std::fflush(stderr);
    std::exit(code);
}

void range_error(const char* exported, const char* arg, int64_t v, int64_t lo, int64_t hi) {
    fatal(ERR_RANGE, std::string(exported) + ": argument " + arg + " = " + std::to_string(v) + " is outside " +
                         std::to_string(lo) + " ... " + std::to_string(hi));
}

void null_error(const char* exported, const char* arg) {
    fatal(ERR_RANGE, std::string(exported) + ": argument " + arg + " is a null pointer");
}

void overflow_error(int64_t a, char op, int64_t b) {
    fatal(ERR_OVERFLOW, "arithmetic overflow in " + std::to_string(a) + " " + op + " " + std::to_string(b));
}

}  // namespace qv
