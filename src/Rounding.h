// Rounding: single-precision values to whole numbers, halves to the even one.
//
// Both the sequence weights (repeat counts) and the model's scores (1000 log10 p) round this
// way. The rounding is worked out on the float itself, so it does not depend on the
// processor's rounding mode.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorix {

// x rounded to the nearest integer, halves to the even one. NaN gives 0 and values beyond
// the 64-bit range saturate (so -infinity, the score of a frequency that underflowed to 0,
// gives INT64_MIN). Neither program's inputs reach NaN or the positive limit: weights are
// divided by their positive minimum and scores are at most a little above 0.
inline std::int64_t roundHalfEven(float x) {
  if (std::isnan(x)) return 0;
  float f = std::floor(x);
  float diff = x - f;  // exact: f and x share their exponent range
  float r = f;
  if (diff > 0.5f || (diff == 0.5f && std::fmod(f, 2.0f) != 0.0f)) r = f + 1.0f;
  constexpr float kLimit = 9223372036854775808.0f;  // 2^63
  if (r >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (r < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace quorix
