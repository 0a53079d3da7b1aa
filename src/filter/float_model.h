// The filter's arithmetic must be plain IEEE double: every operation rounded
// to double on its own, none carried in extended precision, none fused.
// The build compiles these sources with -ffp-contract=off (GCC, Clang) or
// /fp:precise (MSVC), and with SSE2 arithmetic on 32-bit x86.
#pragma once

#include <cfloat>
#include <limits>

static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "the filter needs IEEE 754 double precision");
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
#error "double arithmetic is evaluated in extended precision; build with -msse2 -mfpmath=sse"
#endif
