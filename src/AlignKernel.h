// AlignKernel: the difference kernels that fill the alignment table, one per instruction set.
//
// The fill works on shifted values w(i,j) = v(i,j) - (i+j)·g (see Align.cpp), where
//   w(i,j) = max(w(i-1,j-1) + s'(i,j), w(i-1,j), w(i,j-1)),   s' = s - 2g,
//   w(0,j) = 0, w(i,0) = -i·g.
// w never decreases along a row or a column, and with g <= 0 it grows by at most
// B = max(-g, max s') per step. The kernels therefore keep only the differences
//   h(i,j) = w(i,j) - w(i,j-1)      (horizontal, 0..B)
//   d(i,j) = w(i,j) - w(i-1,j)      (vertical, 0..B)
// in unsigned 8-bit lanes. Relative to w(i-1,j-1), the three candidates of cell (i,j) are
//   Diag s'(i,j),  Down h(i-1,j),  Righ d(i,j-1),
// so with a = d(i,j-1), b = h(i-1,j):
//   z = max(s', a, b),  h(i,j) = z - a,  d(i,j) = z - b.
// Neither subtraction can go below 0 or above B, whatever n and m, so the lanes never wrap
// (Suzuki & Kasahara 2018 use the same differences for affine gaps). Scores below 0 are
// stored as 0, which leaves z unchanged because a, b >= 0.
// The ties are read off the differences: Righ won exactly when h(i,j) = 0 (it is tried last
// and wins ties), otherwise Down exactly when d(i,j) = 0, otherwise Diag.
// Boundaries: h(0,j) = 0 (row 0 of w is flat) and d(i,0) = -g.
//
// When B <= 128 the kernels run the same recurrence negated, on -s', -h and -d as signed
// bytes (-128..0): z' = min(-s', -a, -b) = -z, -h = z' - (-a), -d = z' - (-b). A difference is
// then 0 exactly when its top bit is clear, so the masks come without a comparison.
//
// Layout: rows are taken in strips of L rows (L = the kernel's lane count, a power of two).
// Inside a strip, lane r holds row i0 + L - r (lane L-1 the strip's top row i0+1, lane 0
// its bottom row i0+L), and step t = 1 .. m+L-1 computes in lane r the cell of column
// t - (L-1) + r: an anti-diagonal, so every lane needs only the previous step's values —
// its own d (the cell on its left) and the h of lane r+1 (the cell above). Columns j <= 0
// are virtual: there h = 0 and d = -g reproduce themselves when their score is 0, so a lane
// simply runs from its virtual columns into column 1. Rows past n and columns past m in the
// last strip compute values that nothing reads.
//
// Output per strip and step: two masks of L bits, bit r for lane r, first the one of h != 0
// (Righ lost), then the one of d != 0 (Down lost), L/8 bytes each, little-endian: a cell is
// Righ when its first bit is clear, else Down when its second is, else Diag. Step t of strip s is
// at dirs + (s·(m+L-1) + t-1)·L/4. Row i of the table is lane L-1-((i-1) mod L) of strip
// (i-1)/L, and column j of that row is step j + (i-1) mod L.
//
// Contents: AlignKernel, kernelName(), StripArgs, the layout constants, fillStrips_scalar()
// (the readable twin), fillStrips_avx2(), fillStrips_avx512() (one loop, AlignKernelBody.h,
// over each instruction set's operations). The dispatch point is fillTable()
// (AlignDispatch.cpp); nothing else calls a kernel.
//
// This header is included by the instruction-set files, which are compiled with -m flags:
// it must stay free of inline code (and of headers that carry any), so that no function
// compiled for a wider instruction set can be merged into the rest of the program.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorix {

// Which fill builds the table. Auto picks the fastest the CPU supports.
enum class AlignKernel : std::uint8_t {
  Auto,
  Plain,   // fillTable_plain: 32-bit values, rows in strips of 4, any x86-64
  Scalar,  // fillStrips_scalar with 64 lanes: the vector kernels' layout, lane by lane
  Avx2,    // fillStrips_avx2: 32 lanes of 8 bits
  Avx512,  // fillStrips_avx512: 64 lanes of 8 bits (AVX-512BW)
};

// "auto", "plain", "scalar", "avx2", "avx512".
const char* kernelName(AlignKernel k);

namespace kernel {

// Padding of every score row and of the row above the strip, in bytes before column 0 and
// after column m: step t reads columns t-L+1 .. t of the scores and column t above, and
// writes columns t-L+1 .. t-L+16 above.
constexpr std::size_t kPadBefore = 64;
constexpr std::size_t kPadAfter = 128;
constexpr std::size_t kMaxLanes = 64;

struct StripArgs {
  // Scores of residue class c against column j (1..m): scores[c·stride + j], the match
  // score s' = s - 2g clamped to 0..255, or -s' when negated; 0 for j in [-kPadBefore, 0] and
  // j in (m, m+kPadAfter).
  const std::uint8_t* scores;
  std::size_t stride;
  // The residue class of each query row, n entries (row i at qClass[i-1]).
  const std::uint8_t* qClass;
  std::size_t n, m;  // n >= 1, m >= 1
  std::uint8_t gapDiff;  // -g, the vertical difference d(i,0) of column 0
  bool negated;          // the negated form (B <= 128), scores negated
  // Row above the current strip: above[j] = h(i0, j) (-h when negated). On entry 0 for j in
  // [-kPadBefore, m+kPadAfter) (row 0); the kernel overwrites it strip by strip.
  std::uint8_t* above;
  // Output: the masks, ceil(n/L)·(m+L-1)·L/4 bytes.
  std::uint8_t* dirs;
  // Output: lastDiff[i-1] = d(i, m) for i = 1..n, from which the last column's values follow.
  std::uint8_t* lastDiff;
  // Scratch of the AVX2 kernel, where each strip of a pair with many residue classes gets
  // its scores step by step: two blocks of ceil((m+L-1)/L)·L steps of L bytes, aligned to L
  // bytes (null for the other kernels).
  std::uint8_t* skewed;
};

// lanes: a power of two from 8 to kMaxLanes. Portable; the tests' measure of the layout.
void fillStrips_scalar(const StripArgs& a, std::size_t lanes);
// 32 lanes; the CPU must support AVX2.
void fillStrips_avx2(const StripArgs& a);
// 64 lanes; the CPU must support AVX-512F and AVX-512BW.
void fillStrips_avx512(const StripArgs& a);

}  // namespace kernel
}  // namespace quorix
