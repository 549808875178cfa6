// Global radial distribution of the box: for every distance bin reached by the
// cube of half-width 10, the shares of empty-empty, kind-1 and kind-2 pairs
// among the like pairs of the periodic box.
//
// The counts are integers, so any exact way of counting gives the same file.
// Instead of reading 21^3 partner sites around every site, the box is turned
// into three bit masks (one per code, one bit per site, a row of z values per
// run of 64-bit words).  For a displacement (dx, dy, dz) the number of sites P
// with code k at both P and P + d is the population count of the AND of the
// code-k mask with the same mask shifted by d; a z shift is a rotation of the
// row, x and y shifts pick other rows.  Only d modulo the box edge matters, and
// d and -d give the same count, so about half of the residue triples are
// counted; bins then gather the counts of all vectors of the probe cube.
#include <cstring>
#include <string>
#include <vector>

#include "analysis/measure.h"
#include "lattice/lattice.h"
#include "library/frame.h"

namespace qv {

// Bit-sliced population count of each word, summed.
uint64_t and_count_portable(const uint64_t* a, const uint64_t* b, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) {
        uint64_t v = a[i] & b[i];
        v = v - ((v >> 1) & 0x5555555555555555ULL);
        v = (v & 0x3333333333333333ULL) + ((v >> 2) & 0x3333333333333333ULL);
        v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0fULL;
        s += (v * 0x0101010101010101ULL) >> 56;
    }
    return s;
}

namespace {

using Word = uint64_t;

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define QV_X86_KERNELS 1
// The same with the processor's population-count instruction.
__attribute__((target("popcnt"))) uint64_t and_count_popcnt(const Word* a, const Word* b, size_t n) {
    uint64_t s = 0;
    for (size_t i = 0; i < n; ++i) s += static_cast<uint64_t>(__builtin_popcountll(a[i] & b[i]));
    return s;
}
#endif

using AndCount = uint64_t (*)(const Word*, const Word*, size_t);

AndCount pick_and_count() {
#ifdef QV_X86_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) return and_count_popcnt;
#endif
    return and_count_portable;
}

// Rotates the rows of one plane (b rows of w words, b bits used per row) so
// that bit z of a result row is bit (z + shift) mod b of the source row.
// Bits beyond b in the last word of a result row are not cleared: they are
// only ever ANDed with the zero padding of the unshifted mask.
void rotate_plane(const Word* src, Word* dst, int b, size_t w, int shift, std::vector<Word>& twice) {
    if (shift == 0) {
        std::memcpy(dst, src, static_cast<size_t>(b) * w * sizeof(Word));
        return;
    }
    if (w == 1) {
        for (int y = 0; y < b; ++y) {
            const Word v = src[y];
            dst[y] = (v >> shift) | (v << (b - shift));  // 0 < b - shift < 64
        }
        return;
    }
    // The row written twice in a row (2b bits), then read from bit `shift`.
    for (int y = 0; y < b; ++y) {
        const Word* row = src + static_cast<size_t>(y) * w;
        std::fill(twice.begin(), twice.end(), 0);
        std::memcpy(twice.data(), row, w * sizeof(Word));
        for (size_t j = 0; j < w; ++j) {
            const size_t pos = static_cast<size_t>(b) + 64 * j;
            const size_t q = pos / 64, r = pos % 64;
            twice[q] |= row[j] << r;
            if (r) twice[q + 1] |= row[j] >> (64 - r);
        }
        Word* out = dst + static_cast<size_t>(y) * w;
        for (size_t j = 0; j < w; ++j) {
            const size_t pos = static_cast<size_t>(shift) + 64 * j;
            const size_t q = pos / 64, r = pos % 64;
            out[j] = r ? (twice[q] >> r) | (twice[q + 1] << (64 - r)) : twice[q];
        }
    }
}

}  // namespace

void radial_pair_counts(int32_t edge, _LLL l, RadialCounts& counts, const std::function<void(int32_t)>& before_plane) {
    for (auto& r : counts) r.fill(0);
    if (edge < 0) return;

    const int b = 2 * edge + 1;
    const size_t w = (static_cast<size_t>(b) + 63) / 64;  // words per row of z
    const size_t plane_words = static_cast<size_t>(b) * w;
    const size_t code_words = static_cast<size_t>(b) * plane_words;

    // Code masks: mask[k][x][y] is the row of z bits of sites holding code k.
    std::vector<Word> mask(3 * code_words, 0);
    bool present[3] = {false, false, false};
    const uint8_t* bytes = lattice_bytes(l);
    for (int x = 0; x < b; ++x) {
        for (int y = 0; y < b; ++y) {
            const uint8_t* p = bytes + site_offset(x - edge, y - edge, -edge);
            const size_t row = (static_cast<size_t>(x) * b + static_cast<size_t>(y)) * w;
            for (int z = 0; z < b; ++z) {
                const uint8_t v = p[z];
                if (v < 3) {
                    mask[v * code_words + row + static_cast<size_t>(z / 64)] |= Word(1) << (z % 64);
                    present[v] = true;
                }
            }
        }
    }

    // The distinct residues modulo b of the offsets -10 ... 10 on one axis.
    std::vector<int> slot(static_cast<size_t>(b), -1);
    std::vector<int> res;
    for (int d = -RADIAL_PROBE; d <= RADIAL_PROBE; ++d) {
        const int r = ((d % b) + b) % b;
        if (slot[static_cast<size_t>(r)] < 0) {
            slot[static_cast<size_t>(r)] = static_cast<int>(res.size());
            res.push_back(r);
        }
    }
    const int nr = static_cast<int>(res.size());
    std::vector<int> neg(static_cast<size_t>(nr));
    for (int i = 0; i < nr; ++i)
        neg[static_cast<size_t>(i)] = slot[static_cast<size_t>((b - res[static_cast<size_t>(i)]) % b)];
    auto triple = [nr](int ix, int iy, int iz) {
        return (static_cast<size_t>(ix) * static_cast<size_t>(nr) + static_cast<size_t>(iy)) * static_cast<size_t>(nr) +
               static_cast<size_t>(iz);
    };

    // Each residue triple is counted directly or copied from its mirror -r.
    const size_t ntriples = static_cast<size_t>(nr) * static_cast<size_t>(nr) * static_cast<size_t>(nr);
    std::vector<uint8_t> seen(ntriples, 0), counted(ntriples, 0);
    std::vector<size_t> mirror_of(ntriples);
    std::vector<std::vector<int>> todo(static_cast<size_t>(nr) * static_cast<size_t>(nr));  // [ix][iz] -> iy list
    for (int ix = 0; ix < nr; ++ix)
        for (int iy = 0; iy < nr; ++iy)
            for (int iz = 0; iz < nr; ++iz) {
                const size_t t = triple(ix, iy, iz);
                const size_t m =
                    triple(neg[static_cast<size_t>(ix)], neg[static_cast<size_t>(iy)], neg[static_cast<size_t>(iz)]);
                mirror_of[t] = m;
                if (seen[t]) continue;
                seen[t] = 1;
                seen[m] = 1;
                counted[t] = 1;
                todo[static_cast<size_t>(ix) * static_cast<size_t>(nr) + static_cast<size_t>(iz)].push_back(iy);
            }

    const AndCount and_count = pick_and_count();
    std::vector<std::array<uint64_t, 3>> pairs(ntriples, {0, 0, 0});
    std::vector<Word> rotated(3 * plane_words);
    std::vector<Word> twice(2 * w + 2);
    for (int x = 0; x < b; ++x) {
        if (before_plane) before_plane(x - edge);
        for (int ix = 0; ix < nr; ++ix) {
            const int xp = (x + res[static_cast<size_t>(ix)]) % b;
            for (int iz = 0; iz < nr; ++iz) {
                const std::vector<int>& ys =
                    todo[static_cast<size_t>(ix) * static_cast<size_t>(nr) + static_cast<size_t>(iz)];
                if (ys.empty()) continue;
                for (int k = 0; k < 3; ++k) {
                    if (!present[k]) continue;
                    rotate_plane(&mask[k * code_words + static_cast<size_t>(xp) * plane_words],
                                 &rotated[k * plane_words], b, w, res[static_cast<size_t>(iz)], twice);
                }
                for (int iy : ys) {
                    const size_t ry = static_cast<size_t>(res[static_cast<size_t>(iy)]);
                    // Row y pairs with row (y + ry) mod b: two contiguous runs.
                    const size_t head = (static_cast<size_t>(b) - ry) * w, tail = ry * w;
                    std::array<uint64_t, 3>& acc = pairs[triple(ix, iy, iz)];
                    for (int k = 0; k < 3; ++k) {
                        if (!present[k]) continue;
                        const Word* a = &mask[k * code_words + static_cast<size_t>(x) * plane_words];
                        const Word* r = &rotated[k * plane_words];
                        acc[static_cast<size_t>(k)] += and_count(a, r + tail, head) + and_count(a + head, r, tail);
                    }
                }
            }
        }
    }
    for (size_t t = 0; t < ntriples; ++t)
        if (!counted[t]) pairs[t] = pairs[mirror_of[t]];

    // Every vector of the probe cube but the zero vector adds the count of its
    // residue triple to its bin.
    for (int dx = -RADIAL_PROBE; dx <= RADIAL_PROBE; ++dx)
        for (int dy = -RADIAL_PROBE; dy <= RADIAL_PROBE; ++dy)
            for (int dz = -RADIAL_PROBE; dz <= RADIAL_PROBE; ++dz) {
                if (dx == 0 && dy == 0 && dz == 0) continue;
                const int n = distance_bin(dx * dx + dy * dy + dz * dz);
                auto sl = [&](int d) { return slot[static_cast<size_t>(((d % b) + b) % b)]; };
                const std::array<uint64_t, 3>& c = pairs[triple(sl(dx), sl(dy), sl(dz))];
                for (int k = 0; k < 3; ++k)
                    counts[static_cast<size_t>(n)][static_cast<size_t>(k)] +=
                        static_cast<int64_t>(c[static_cast<size_t>(k)]);
            }
}

std::string radial_file_name(double istep, double jstep) {
    std::string name = "Radial_GlobDist_S=" + fmt_counter(jstep) + "_";
    if (istep != 0.0) name += "I=" + fmt_counter(istep);
    return name + ".txt";
}

void radial(int32_t edge, _LLL l, double istep, double jstep) {
    con_write("Collecting radial distribution");
    const std::string name = radial_file_name(istep, jstep);

    std::vector<std::array<double, 3>> RADIAL(RADIAL_ROWS + 1, {0.0, 0.0, 0.0});
    {
        RadialCounts counts;
        radial_pair_counts(edge, l, counts, [](int32_t i) {
            if (i % 2 == 0) con_write(".");
        });
        // Whole counts below 2^53: the same values as adding 1.0 once per pair.
        for (int n = 0; n <= RADIAL_ROWS; ++n)
            for (int k = 0; k < 3; ++k)
                RADIAL[static_cast<size_t>(n)][static_cast<size_t>(k)] =
                    static_cast<double>(counts[static_cast<size_t>(n)][static_cast<size_t>(k)]);
    }
    con_line("done.");

    for (int n = 1; n <= RADIAL_ROWS; ++n) {
        if (RADIAL_N[n] == 0) continue;
        std::array<double, 3>& r = RADIAL[static_cast<size_t>(n)];
        const double s = r[0] + r[1] + r[2];
        if (s != 0) {
            r[0] = r[0] / s;
            r[1] = r[1] / s;
            r[2] = r[2] / s;
        }
    }

    OutFile ff(name, OutFile::Create);
    for (int n = 1; n <= RADIAL_ROWS; ++n) {
        const std::array<double, 3>& r = RADIAL[static_cast<size_t>(n)];
        if (r[0] + r[1] + r[2] != 0)
            ff.line(fmt_fixed(n / 10.0, 8, 3) + fmt_fixed(r[0], 15, 7) + fmt_fixed(r[1], 15, 7) +
                    fmt_fixed(r[2], 15, 7));
    }
    ff.close();
}

}  // namespace qv

extern "C" QV_API void _Radial(int32_t EDGE, _LLL L, double ISTEP, double JSTEP) {
    // A negative EDGE leaves the box empty and writes a file without lines.
    qv::check_arg("_Radial", "EDGE", EDGE, INT32_MIN, qv::LL);
    qv::radial(EDGE, L, ISTEP, JSTEP);
}
