// The contact Hamiltonian of the thermal engine.
//
// H = E_TT * n_TT + E_HH * n_HH + E_HT * n_HT, where n_TT (n_HH, n_HT) counts
// the unordered pairs of nearest-neighbour sites of the periodic box that
// hold two tail (two head, a head and a tail) segments not bonded to each
// other.  The library's _energy counts like neighbours minus 2 per segment
// (halved); with E_HT = 0 the two differ by a constant of the kind pattern:
//   sum over molecules of _energy = H - sum over segments i of
//   E_kind(i) * (2 - b_i) / 2,
// with b_i the number of bonded neighbours of i that have i's kind.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "quorvex/box.h"

namespace quorvex {

// Contact energies in units of k_B T at temperature 1 (lines 7 and 8 of
// "_init.dat").
struct Energies {
    double tail_tail = 0.0;  // E_TT, two kind-1 segments
    double head_head = 0.0;  // E_HH, two kind-2 segments
    double head_tail = 0.0;  // E_HT, a kind-1 and a kind-2 segment ("_run.dat"; 0 keeps the library's model)

    // Throws std::invalid_argument with a message naming the field unless
    // both values are finite and |E| <= 1e6.
    void validate() const;
};

// Non-bonded contacts, the integers behind H.
struct Contacts {
    int64_t tail_tail = 0;
    int64_t head_head = 0;
    int64_t head_tail = 0;

    // With E_HT = 0 the last term adds +0.0: the sum of the like terms.
    double energy(const Energies& e) const {
        return e.tail_tail * tail_tail + e.head_head * head_head + e.head_tail * head_tail;
    }
    Contacts& operator+=(const Contacts& o) {
        tail_tail += o.tail_tail;
        head_head += o.head_head;
        head_tail += o.head_tail;
        return *this;
    }
    Contacts operator-(const Contacts& o) const {
        return {tail_tail - o.tail_tail, head_head - o.head_head, head_tail - o.head_tail};
    }
    bool operator==(const Contacts& o) const {
        return tail_tail == o.tail_tail && head_head == o.head_head && head_tail == o.head_tail;
    }
    // Adds `weight` to the count of the pair's kinds when the site codes a
    // and b are two tails, two heads, or a head and a tail.
    void add_pair(int a, int b, int64_t weight) {
        if (a == b) {
            if (a == 1) tail_tail += weight;
            if (a == 2) head_head += weight;
        } else if (a + b == 3 && (a == 1 || a == 2)) {
            head_tail += weight;
        }
    }
};

// Full recomputation over every segment of the box (a side of at least 3,
// so that the six neighbour sites of a site are distinct).
Contacts count_contacts(const BoxView& box);
// The non-bonded contacts seen from the segments of molecule m: a pair with
// another molecule once, a pair within m twice.  Over all molecules they sum
// to twice count_contacts.
Contacts molecule_contacts(const BoxView& box, int32_t m);
double total_energy(const BoxView& box, const Energies& e);

// Sum of the library's _energy over all molecules minus H: the constant of
// the kind pattern above, from the table's kinds alone (with E_HT = 0; the
// library knows no head-tail term).
double library_energy_offset(const BoxView& box, const Energies& e);
// The library's _energy of molecule m (E_TT and E_HH of `e`; its E_HT is not
// read): half the energy of m's contacts plus m's share of the constant above,
// so that the sum over molecules is H + library_energy_offset.
double library_molecule_energy(const BoxView& box, const Energies& e, int32_t m);

// Byte offset of a (folded) site in the lattice array.
inline int64_t site_offset(int32_t x, int32_t y, int32_t z) {
    return (int64_t{x} + QV_LL) * QV_SIDE * QV_SIDE + (int64_t{y} + QV_LL) * QV_SIDE + (int64_t{z} + QV_LL);
}

// Offsets of the six neighbours of a folded site of a box of half edge
// `edge`, through the periodic wrap, in the order z+1, z-1, y+1, y-1, x+1, x-1.
inline std::array<int64_t, 6> neighbour_offsets(int32_t x, int32_t y, int32_t z, int32_t edge) {
    constexpr int64_t kX = int64_t{QV_SIDE} * QV_SIDE, kY = QV_SIDE;
    const int64_t o = site_offset(x, y, z), across = 2 * int64_t{edge};  // from one face to the other
    return {z == edge ? o - across : o + 1,       z == -edge ? o + across : o - 1,
            y == edge ? o - across * kY : o + kY, y == -edge ? o + across * kY : o - kY,
            x == edge ? o - across * kX : o + kX, x == -edge ? o + across * kX : o - kX};
}

}  // namespace quorvex
