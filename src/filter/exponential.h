// The natural exponential, computed the same way on every machine.
#pragma once

namespace brenvik {

// e^x, rounded to the nearest double. Built from additions, multiplications
// and divisions of doubles only, so its result depends on no math library,
// compiler or instruction set: every build gives the same bits for the same x.
// Results in the normal range are correctly rounded unless e^x lies within
// about 2^-90 of the midpoint between two doubles; subnormal results may be
// one unit off (they are rounded twice). NaN gives NaN, -inf 0, +inf +inf.
double naturalExp(double x);

}  // namespace brenvik
