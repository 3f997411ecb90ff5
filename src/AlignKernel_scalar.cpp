// The difference kernel written lane by lane: the twin of AlignKernel_avx2.cpp and
// AlignKernel_avx512.cpp, with the same arguments and the same table. See AlignKernel.h for
// the recurrence and the layout.
#include <cstring>

#include "AlignKernel.h"

namespace quorix::kernel {

void fillStrips_scalar(const StripArgs& a, std::size_t L) {
  const std::size_t m = a.m, steps = m + L - 1, maskBytes = L / 8;
  std::uint8_t* dirs = a.dirs;
  for (std::size_t i0 = 0; i0 < a.n; i0 += L) {
    // Lane r holds row i0 + L - r; rows past n take class 0 and are never read.
    const std::uint8_t* laneScores[kMaxLanes];
    for (std::size_t r = 0; r < L; ++r) {
      std::size_t row = i0 + L - r;
      laneScores[r] = a.scores + (row <= a.n ? a.qClass[row - 1] : 0) * a.stride;
    }
    // Every lane starts in a virtual column: d = -g on its left, h = 0 above.
    std::uint8_t h[kMaxLanes], d[kMaxLanes];
    for (std::size_t r = 0; r < L; ++r) h[r] = 0, d[r] = a.gapDiff;
    for (std::size_t t = 1; t <= steps; ++t, dirs += 2 * maskBytes) {
      std::memset(dirs, 0, 2 * maskBytes);
      const std::ptrdiff_t col0 = std::ptrdiff_t(t) - std::ptrdiff_t(L - 1);  // column of lane 0
      // Lanes upwards, so that h[r+1] still holds the previous step's value: the cell above.
      for (std::size_t r = 0; r < L; ++r) {
        const std::ptrdiff_t j = col0 + std::ptrdiff_t(r);
        const unsigned s = a.negated ? std::uint8_t(-laneScores[r][j]) : laneScores[r][j];
        const unsigned up = r + 1 < L ? h[r + 1] : a.above[t];  // b = h(i-1, j)
        const unsigned left = d[r];                              // a = d(i, j-1)
        unsigned z = s > left ? s : left;
        z = z > up ? z : up;
        h[r] = static_cast<std::uint8_t>(z - left);
        d[r] = static_cast<std::uint8_t>(z - up);
        dirs[r / 8] |= static_cast<std::uint8_t>((h[r] != 0) << (r % 8));
        dirs[maskBytes + r / 8] |= static_cast<std::uint8_t>((d[r] != 0) << (r % 8));
        if (j == std::ptrdiff_t(m) && i0 + L - r <= a.n) a.lastDiff[i0 + L - r - 1] = d[r];
      }
      // The bottom row's h becomes the next strip's row above; above[t] is read, so writing
      // column col0 <= t - 1 is safe.
      a.above[col0] = h[0];
    }
  }
}

}  // namespace quorix::kernel
