// The one dispatch point of the alignment fills: checks the CPU once, prepares the
// difference kernels' inputs (residue classes of the query, the zero row above the first
// strip) and turns their last-column differences back into values. Kernels: AlignKernel.h.
#include <algorithm>
#include <cstdint>

#include "Align.h"

namespace quorix {

namespace {

struct CpuFeatures {
  bool avx2 = false, avx512bw = false;
};

// __builtin_cpu_supports reports a feature only when the OS also saves its registers.
CpuFeatures detectCpu() {
  CpuFeatures f;
#if defined(QUORIX_X86_KERNELS)
  __builtin_cpu_init();
  f.avx2 = __builtin_cpu_supports("avx2");
  f.avx512bw = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#endif
  return f;
}

const CpuFeatures& cpu() {
  static const CpuFeatures f = detectCpu();
  return f;
}

constexpr std::size_t lanesOf(AlignKernel k) { return k == AlignKernel::Avx2 ? 32 : 64; }

}  // namespace

const char* kernelName(AlignKernel k) {
  switch (k) {
    case AlignKernel::Auto:
      return "auto";
    case AlignKernel::Plain:
      return "plain";
    case AlignKernel::Scalar:
      return "scalar";
    case AlignKernel::Avx2:
      return "avx2";
    case AlignKernel::Avx512:
      return "avx512";
  }
  return "?";
}

bool kernelAvailable(AlignKernel k) {
  switch (k) {
    case AlignKernel::Avx2:
      return cpu().avx2;
    case AlignKernel::Avx512:
      return cpu().avx512bw;
    default:
      return true;
  }
}

AlignKernel bestKernel() {
  if (cpu().avx512bw) return AlignKernel::Avx512;
  if (cpu().avx2) return AlignKernel::Avx2;
  return AlignKernel::Plain;
}

// The AVX2 kernel's step-by-step scores of a pair of strips (AlignKernel.h), with room to
// align them; the other kernels need none.
std::uint64_t skewedBytes(std::uint64_t m, AlignKernel kernel) {
  if (kernel != AlignKernel::Avx2) return 0;
  constexpr std::uint64_t L = 32;
  return m > UINT64_MAX / (4 * L * L) ? UINT64_MAX : 2 * ((m + 2 * L - 2) / L) * L * L + L;
}

std::uint64_t alignmentBytes(const Profile& p, std::size_t n, AlignKernel kernel) {
  if (kernel == AlignKernel::Auto || !kernelAvailable(kernel)) kernel = bestKernel();
  auto mul = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
  };
  auto add = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t r;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
  };
  const std::uint64_t rows = n, m = p.columns();
  // The query bytes, the walk back's bytes and the aligned text (up to two bytes a column).
  const std::uint64_t query = add(rows, mul(3, m));
  if (kernel == AlignKernel::Plain || !p.strips().usable || n == 0) return add(query, plainFillBytes(p, n));
  // The strips' masks, the last column's values and the fill's scratch (see below).
  const std::uint64_t lanes = lanesOf(kernel), strips = rows / lanes + (rows % lanes != 0);
  const std::uint64_t masks = mul(mul(strips, add(m, lanes - 1)), lanes / 4);
  const std::uint64_t values = mul(add(rows, 1), sizeof(std::int64_t));
  const std::uint64_t scratch = add(add(mul(2, rows), add(m, kernel::kPadBefore + kernel::kPadAfter)), skewedBytes(m, kernel));
  return add(add(query, masks), add(values, scratch));
}

void fillTable(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws, AlignKernel kernel) {
  if (kernel == AlignKernel::Auto || !kernelAvailable(kernel)) kernel = bestKernel();
  const StripProfile& sp = p.strips();
  const std::size_t n = q.size(), m = p.columns();
  if (kernel == AlignKernel::Plain || !sp.usable || n == 0) {
    fillTable_plain(p, q, out, ws);
    return;
  }
  const std::int64_t g = p.scheme().gapOPenalty;
  out.resetStrips(n, m, lanesOf(kernel));
  // Scratch: the query's classes (n), the last column's differences (n), the row above.
  const std::size_t aboveBytes = kernel::kPadBefore + m + kernel::kPadAfter;
  ws.stripScratch.resize(2 * n + aboveBytes);
  std::uint8_t* qClass = ws.stripScratch.data();
  std::uint8_t* lastDiff = qClass + n;
  std::uint8_t* above = lastDiff + n;
  for (std::size_t k = 0; k < n; ++k) qClass[k] = sp.classOf[q[k]];
  std::uint8_t* skewed = nullptr;
  if (const std::size_t bytes = static_cast<std::size_t>(skewedBytes(m, kernel))) {
    ws.skewed.resize(bytes);
    skewed = ws.skewed.data() + (32 - reinterpret_cast<std::uintptr_t>(ws.skewed.data()) % 32) % 32;
  }
  std::fill_n(above, aboveBytes, 0);  // h(0, j) = 0
  const kernel::StripArgs args{sp.scores.data() + kernel::kPadBefore,
                               sp.stride,
                               qClass,
                               n,
                               m,
                               static_cast<std::uint8_t>(-g),
                               sp.negated,
                               above + kernel::kPadBefore,
                               out.dirs.data(),
                               lastDiff,
                               skewed};
  switch (kernel) {
#if defined(QUORIX_X86_KERNELS)
    case AlignKernel::Avx2:
      kernel::fillStrips_avx2(args);
      break;
    case AlignKernel::Avx512:
      kernel::fillStrips_avx512(args);
      break;
#endif
    default:
      kernel::fillStrips_scalar(args, lanesOf(kernel));
      break;
  }
  // v(i,m) = w(i,m) + (i+m)·g with w(0,m) = 0 and w(i,m) = w(i-1,m) + d(i,m).
  std::int64_t w = 0;
  out.lastCol[0] = std::int64_t(m) * g;
  for (std::size_t i = 1; i <= n; ++i) {
    w += lastDiff[i - 1];
    out.lastCol[i] = w + std::int64_t(i + m) * g;
  }
}

}  // namespace quorix
