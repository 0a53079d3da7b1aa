// The natural exponential, computed the same way on every machine.
#pragma once

namespace brenvik {

// e^x, rounded to the nearest double. Built from additions, multiplications
// and divisions of doubles only, so its result depends on no math library,
// compiler or instruction set: every build gives the same bits for the same x.
// The result is the correctly rounded one, subnormals included, unless e^x
// lies within about 2^-90 (relative) of the midpoint between two doubles.
// NaN gives NaN, -inf 0, +inf +inf.
double naturalExp(double x);

}  // namespace brenvik
