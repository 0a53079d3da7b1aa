// e^x in double-double arithmetic (pairs hi + lo carrying about 106 bits),
// rounded to double once at the end.
//
// x = k ln2 + r with |r| <= ln2 / 2, so e^x = 2^k e^r. e^r is summed as a
// Taylor series of r / 256 and squared eight times. Every step is an IEEE
// double operation whose rounding is fixed by the standard; the error-free
// transformations below need each operation rounded to double on its own,
// which is why this file is compiled without contraction into fused
// multiply-add and without extended-precision intermediates.
#include "filter/exponential.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "filter/float_model.h"

namespace brenvik {
namespace {

struct Pair {
    double hi;
    double lo;
};

// a + b exactly, as the rounded sum and its error.
Pair twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// As twoSum for |a| >= |b|.
Pair quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a split into two halves of 26 bits each (Dekker).
Pair split(double a) {
    const double t = 134217729.0 * a;  // 2^27 + 1
    const double hi = t - (t - a);
    return {hi, a - hi};
}

// a * b exactly, as the rounded product and its error.
Pair twoProduct(double a, double b) {
    const double p = a * b;
    const Pair x = split(a);
    const Pair y = split(b);
    return {p, ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo};
}

Pair add(Pair a, Pair b) {
    Pair s = twoSum(a.hi, b.hi);
    const Pair t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = quickTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return quickTwoSum(s.hi, s.lo);
}

Pair multiply(Pair a, Pair b) {
    Pair p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return quickTwoSum(p.hi, p.lo);
}

// a / d for a small whole number d.
Pair divide(Pair a, double d) {
    const double q1 = a.hi / d;
    const Pair p = twoProduct(q1, d);
    Pair r = twoSum(a.hi, -p.hi);
    r.lo -= p.lo;
    r.lo += a.lo;
    const double q2 = (r.hi + r.lo) / d;
    return quickTwoSum(q1, q2);
}

// 2^e for -1022 <= e <= 1023.
double powerOfTwo(int e) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// v * 2^k with a single rounding (only when the result is subnormal).
double scale(double v, int k) {
    if (k > 1023) {
        v *= powerOfTwo(1023);
        k -= 1023;
    } else if (k < -1022) {
        v *= powerOfTwo(-1022);
        k += 1022;
    }
    return v * powerOfTwo(k);
}

// v * 2^k for a result below 2^-1021, rounded once to a multiple of 2^-1074,
// the spacing of the subnormals (and of the smallest normals).
double subnormal(Pair v, int k) {
    const Pair m{scale(v.hi, k + 1074), scale(v.lo, k + 1074)};  // exact; m.hi < 2^53
    constexpr double kTwo52 = 0x1p52;
    double n = m.hi < kTwo52 ? (m.hi + kTwo52) - kTwo52 : m.hi;  // m.hi to a whole number, ties to even
    const double d = m.hi - n;  // exact; only a tie can be moved by m.lo
    if (d == 0.5 && m.lo > 0.0) n += 1.0;
    if (d == -0.5 && m.lo < 0.0) n -= 1.0;
    return scale(n, -1074);
}

// ln 2 = kLn2Hi + kLn2Mid + kLn2Lo to about 170 bits. kLn2Hi ends in 21 zero
// bits, so k * kLn2Hi is exact for every k used here.
constexpr double kLn2Hi = 0x1.62e42feep-1;
constexpr double kLn2Mid = 0x1.a39ef35793c76p-33;
constexpr double kLn2Lo = 0x1.cc01f97b57a08p-87;
constexpr double kInvLn2 = 0x1.71547652b82fep0;

constexpr int kSquarings = 8;
constexpr int kTerms = 11;  // (ln2 / 512)^12 / 12! < 2^-120

}  // namespace

double naturalExp(double x) {
    if (x != x) return x;
    if (x > 709.8) return std::numeric_limits<double>::infinity();
    if (x < -746.0) return 0.0;  // below half the smallest subnormal

    // The whole number nearest to x / ln2 (halves away from zero); any whole
    // number within 1/2 of it keeps |r| small enough.
    const int exponent = static_cast<int>(x * kInvLn2 + (x < 0.0 ? -0.5 : 0.5));
    const auto k = static_cast<double>(exponent);
    // x - k * kLn2Hi is exact: both are within a factor of 2 of each other, or k is 0.
    Pair r{x - k * kLn2Hi, 0.0};
    const Pair mid = twoProduct(k, kLn2Mid);
    r = add(r, {-mid.hi, -mid.lo});
    r = add(r, {-(k * kLn2Lo), 0.0});

    // e^(r / 256) by its Taylor series in Horner form:
    // 1 + s (1 + s/2 (1 + s/3 (... (1 + s/n)))).
    const Pair s{r.hi / 256.0, r.lo / 256.0};
    Pair sum{1.0, 0.0};
    for (int n = kTerms; n >= 1; --n) sum = add({1.0, 0.0}, divide(multiply(s, sum), static_cast<double>(n)));
    for (int i = 0; i < kSquarings; ++i) sum = multiply(sum, sum);
    if (exponent > -1022) return scale(sum.hi, exponent);  // a normal result: one rounding, then exact
    return subnormal(sum, exponent);
}

}  // namespace brenvik
