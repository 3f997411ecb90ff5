#include "Align.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Fatal.h"
#include "Utf8.h"

namespace quorix {

namespace {

// The fast fill works on shifted values w(i,j) = v(i,j) - (i+j)·g. Then row 0 of w is all
// 0, column 0 holds w(i,0) = -i·g, and the three candidates become
//   Diag  w(i-1,j-1) + (s(i,j) - 2g)     the profile's kernel scores hold s - 2g
//   Down  w(i-1,j)                       no cost: the shift absorbs the gap step
//   Righ  w(i,j-1)                       likewise
// with the same order and the same ties (adding (i+j)·g to all three keeps their order).
// Because Down and Righ carry their neighbour's value unchanged, the winner can be read off
// the values afterwards: Righ won exactly when w(i,j) = w(i,j-1) (Righ is tried last and
// wins ties), and otherwise Down won exactly when w(i,j) = w(i-1,j). So the fill computes
// values only, w(i,j) = max(w(i-1,j-1) + s', w(i-1,j), w(i,j-1)), and a second pass over
// each finished row derives the codes with comparisons that vectorise. Those comparisons
// look at neighbouring cells, whose values differ by far less than 2^16, so the rows kept
// for them hold the low 16 bits of each value only (equal low bits then mean equal values).
//
// Rows are filled in strips of kRows as a wavefront: at step t, row r of the strip (0-based)
// computes column j = t - r, so the kRows dependency chains along the rows (each cell needs
// its left neighbour) run side by side.
//   W[j] = w(i0, j) on entry (the row above the strip) and w(i0+kRows, j) on exit.
//   lo[r][j] receives the low 16 bits of w(i0+1+r, j), for j = 1..m.
//   rows[r][j] is the kernel score of row i0+1+r against column j.
//   start[r] = w(i0+r, 0); last[r] receives w(i0+1+r, m).
// Row r takes "up" w(row-1, j) from row r-1's output of the previous step (from W for
// r = 0), "diag" w(row-1, j-1) from its own "up" of the previous step, and "left" from its
// own output of the previous step.
constexpr std::size_t kRows = DPTable::kStripRows;
static_assert(kRows == 4, "the steady step of fillStrip is written out for four rows");

using Lo = std::uint16_t;

// max(a, b) as a conditional move: which operand wins is unpredictable, and a branch here
// costs a misprediction for about every other cell.
inline std::int32_t maxc(std::int32_t a, std::int32_t b) {
  return __builtin_expect_with_probability(a < b, 1, 0.5) ? b : a;
}

// Steps t0..t1 of fillStrip, where every row of the strip is inside the table and none at
// column m. Kept apart so that its state lives in registers.
//   With o_t[r] the output of row r at step t, a step is
//     o_t[r] = max(o_{t-2}[r-1] + s, o_{t-1}[r-1], o_{t-1}[r])     (r > 0)
//     o_t[0] = max(W[t-1] + s, W[t], o_{t-1}[0])
//   so two register sets, A = o_{t-1} and B = o_{t-2}, suffice: the step writes o_t over B
//   (rows last first, so B[r-1] is still o_{t-2} when row r reads it), and the next step
//   swaps their roles. Unrolled by two steps, nothing is copied.
[[gnu::noinline]] void steadySteps(const std::int32_t* const* rows, std::int32_t* W, Lo* const* lo,
                                   std::size_t t0, std::size_t t1, std::int32_t* out, std::int32_t* dgn) {
  // On entry out = o_{t0-1} and dgn[r] = row r's "up" of step t0-1, that is o_{t0-2}[r-1].
  std::int32_t a0 = out[0], a1 = out[1], a2 = out[2], a3 = out[3];
  std::int32_t b0 = dgn[1], b1 = dgn[2], b2 = dgn[3], b3 = 0;  // b3 (o_{t-2}[3]) is never read
  std::int32_t* __restrict w = W;
  Lo* __restrict v0 = lo[0];
  Lo* __restrict v1 = lo[1] - 1;
  Lo* __restrict v2 = lo[2] - 2;
  Lo* __restrict v3 = lo[3] - 3;
  const std::int32_t* __restrict s0 = rows[0];
  const std::int32_t* __restrict s1 = rows[1] - 1;
  const std::int32_t* __restrict s2 = rows[2] - 2;
  const std::int32_t* __restrict s3 = rows[3] - 3;
  // One step at t: new outputs into n (holding o_{t-2}), previous outputs in p (o_{t-1}).
  auto step = [&](std::size_t t, std::int32_t& n0, std::int32_t& n1, std::int32_t& n2, std::int32_t& n3,
                  std::int32_t p0, std::int32_t p1, std::int32_t p2, std::int32_t p3) {
    n3 = maxc(maxc(n2 + s3[t], p2), p3);
    n2 = maxc(maxc(n1 + s2[t], p1), p2);
    n1 = maxc(maxc(n0 + s1[t], p0), p1);
    n0 = maxc(maxc(w[t - 1] + s0[t], w[t]), p0);
    w[t - 3] = n3;
    v0[t] = Lo(n0), v1[t] = Lo(n1), v2[t] = Lo(n2), v3[t] = Lo(n3);
  };
  std::size_t t = t0;
  for (; t + 1 <= t1; t += 2) {
    step(t, b0, b1, b2, b3, a0, a1, a2, a3);
    step(t + 1, a0, a1, a2, a3, b0, b1, b2, b3);
  }
  if (t <= t1) {
    step(t, b0, b1, b2, b3, a0, a1, a2, a3);
    std::swap(a0, b0), std::swap(a1, b1), std::swap(a2, b2), std::swap(a3, b3);
  }
  // Back to fillStrip's state after step t1: out = o_{t1}, dgn[r] = o_{t1-1}[r-1] for
  // r > 0 and W[t1] for r = 0.
  out[0] = a0, out[1] = a1, out[2] = a2, out[3] = a3;
  dgn[0] = W[t1], dgn[1] = b0, dgn[2] = b1, dgn[3] = b2;
}

void fillStrip(const std::int32_t* const* rows, std::int32_t* W, Lo* const* lo, const std::int32_t* start,
               std::int32_t* last, std::size_t m) {
  std::int32_t out[kRows], dgn[kRows];
  for (std::size_t r = 0; r < kRows; ++r) out[r] = start[r + 1], dgn[r] = start[r];

  // A step with some rows outside 1..m (start and end of the wavefront). Rows go last first
  // so that out[r-1] still holds the previous step's value.
  auto edgeStep = [&](std::size_t t) {
    for (std::size_t r = kRows; r-- > 0;) {
      if (t < r + 1 || t - r > m) continue;
      std::size_t j = t - r;
      std::int32_t up = r == 0 ? W[j] : out[r - 1];
      out[r] = std::max(std::max(dgn[r] + rows[r][j], up), out[r]);
      dgn[r] = up;
      lo[r][j] = Lo(out[r]);
      if (r == kRows - 1) W[j] = out[r];
      if (j == m) last[r] = out[r];
    }
  };

  std::size_t t = 1;
  for (; t < kRows && t < m + kRows; ++t) edgeStep(t);
  if (t + 1 <= m) {
    steadySteps(rows, W, lo, t, m - 1, out, dgn);
    t = m;
  }
  for (; t < m + kRows; ++t) edgeStep(t);
}

// The codes of one finished row from the low bits of its values: cur = w(i, 0..), up =
// w(i-1, 0..); byte k of the row holds columns k+1, k+1+Q, k+1+2Q, k+1+3Q in bits 0-1, 2-3,
// 4-5, 6-7. Code = (w = up) + 2·(w = left), read as Diag 0, Down 1, Righ 2 or 3. Columns
// past m (in the last quarter) give codes that nothing reads; cur and up hold 4Q+1 values.
void rowCodes(const Lo* __restrict cur, const Lo* __restrict up, std::size_t Q, std::uint8_t* __restrict codes,
              std::uint8_t* __restrict dst) {
  // Two simple loops that vectorise: the codes of all 4Q columns, then the four quarters
  // interleaved into bytes.
  for (std::size_t j = 1; j <= 4 * Q; ++j)
    codes[j] = static_cast<std::uint8_t>((cur[j] == up[j]) | ((cur[j] == cur[j - 1]) << 1));
  const std::uint8_t* __restrict c = codes + 1;
  for (std::size_t k = 0; k < Q; ++k)
    dst[k] = static_cast<std::uint8_t>(c[k] | (c[k + Q] << 2) | (c[k + 2 * Q] << 4) | (c[k + 3 * Q] << 6));
}

// |v| is bounded by (path length)·max(|g|, max |s|) and the path into (i,j) has at most i+j
// steps; the fast fill's shift adds (i+j)·|g| at most, hence the factor 2 (and 2 more of
// headroom).
bool fitsInt32(std::size_t n, std::size_t m, std::int64_t g) {
  std::uint64_t k = std::max<std::uint64_t>(3, g < 0 ? std::uint64_t(-(g + 1)) + 1 : std::uint64_t(g));
  std::uint64_t steps = std::uint64_t(n) + m + 1;
  return k < (1u << 20) && steps < (std::uint64_t(1) << 31) / (4 * k);
}

// walkBack() over the difference kernels' masks, W the word of one mask (its bits: the
// lanes). A cursor stays on the step of the current cell instead of recomputing it: Righ
// goes one step back in the same strip; Down goes to the lane above one step back, or, from
// a strip's top row (the word's top bit), to the previous strip's bottom lane, m steps back
// (the bottom lane's column j is step j+L-1 of its strip); Diag does both.
template <class W>
void walkBackStrips(const DPTable& t, std::size_t i, std::size_t j, const QueryBytes& q, char* buf) {
  constexpr std::size_t L = sizeof(W) * 8, step = 2 * sizeof(W);
  constexpr W top = W(1) << (L - 1);
  if (i > 0 && j > 0) {
    const std::size_t p = (i - 1) % L, cross = t.m * step;
    W bit = W(1) << (L - 1 - p);
    const std::uint8_t* e = t.dirs.data() + (((i - 1) / L) * (t.m + L - 1) + j + p - 1) * step;
    for (;;) {
      W righ, down;
      std::memcpy(&righ, e, sizeof(W));
      if (!(righ & bit)) {
        buf[--j] = '-';
        if (j == 0) return;
        e -= step;
        continue;
      }
      std::memcpy(&down, e + sizeof(W), sizeof(W));
      const bool diag = (down & bit) != 0;
      if (diag) buf[--j] = static_cast<char>(q[i - 1]);
      if (--i == 0 || j == 0) break;
      e -= (bit & top ? cross : step) + (diag ? step : 0);
      bit = std::rotl(bit, 1);
    }
  }
  while (j > 0) buf[--j] = '-';
}

// Walk back from (i,j), writing one byte per column into buf[0..j) at its column's place
// (column j' at buf[j'-1]).
void walkBack(const DPTable& t, std::size_t i, std::size_t j, const QueryBytes& q, char* buf) {
  if (t.lanes == 32) return walkBackStrips<std::uint32_t>(t, i, j, q, buf);
  if (t.lanes == 64) return walkBackStrips<std::uint64_t>(t, i, j, q, buf);
  while (j > 0) {
    if (i == 0) {
      buf[--j] = '-';
      continue;
    }
    switch (t.dir(i, j)) {
      case Direction::Diag:
        buf[j - 1] = static_cast<char>(q[i - 1]);
        --i, --j;
        break;
      case Direction::Down:
        --i;
        break;
      default:  // Righ (None occurs only at (0,0), never reached here)
        buf[--j] = '-';
        break;
    }
  }
}

// Characters with codes 0..255, one per byte, as UTF-8.
void bytesToText(std::string_view bytes, std::string& out) {
  out.clear();
  if (utf8::isAscii(bytes)) {
    out.assign(bytes);
    return;
  }
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) utf8::append(out, c);
}

}  // namespace

void queryBytes(std::string_view query, QueryBytes& out) {
  out.clear();
  if (utf8::isAscii(query)) {
    out.assign(query.begin(), query.end());
    return;
  }
  out.reserve(query.size());
  for (std::size_t pos = 0; pos < query.size();) out.push_back(static_cast<std::uint8_t>(utf8::next(query, pos)));
}

QueryBytes queryBytes(std::string_view query) {
  QueryBytes q;
  queryBytes(query, q);
  return q;
}

std::int64_t seqISLMatScore(const IntMatrix& profile, const QueryBytes& q, std::int64_t i, std::int64_t j) {
  Residue c = q[static_cast<std::size_t>(i - 1)];
  return scoreBand(profile[static_cast<std::size_t>(j - 1)].findWithDefault(-4000, c));
}

CellTable msdpmatCells(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q) {
  CellTable t;
  t.n = q.size();
  t.m = profile.size();
  const std::size_t n = t.n, m = t.m, w = m + 1;
  const std::int64_t g = scheme.gapOPenalty;
  t.cells.resize((n + 1) * w);
  t.cells[0] = {0, Direction::None};
  for (std::size_t j = 1; j <= m; ++j) t.cells[j] = {std::int64_t(j) * g, Direction::Righ};
  for (std::size_t i = 1; i <= n; ++i) {
    t.cells[i * w] = {0, Direction::Down};
    for (std::size_t j = 1; j <= m; ++j) {
      DPCell best{t.cells[(i - 1) * w + j - 1].val + scheme.scoreFunction(profile, q, std::int64_t(i), std::int64_t(j)),
                  Direction::Diag};
      DPCell down{t.cells[(i - 1) * w + j].val + g, Direction::Down};
      if (down.val >= best.val) best = down;
      DPCell righ{t.cells[i * w + j - 1].val + g, Direction::Righ};
      if (righ.val >= best.val) best = righ;
      t.cells[i * w + j] = best;
    }
  }
  return t;
}

void DPTable::reset(std::size_t rows, std::size_t cols) {
  n = rows;
  m = cols;
  lanes = 0;
  rowBytes = (cols + 3) / 4;
  dirs.resize(rows * rowBytes);
  lastCol.resize(rows + 1);
}

void DPTable::resetStrips(std::size_t rows, std::size_t cols, std::size_t laneCount) {
  n = rows;
  m = cols;
  rowBytes = 0;
  lanes = laneCount;
  const std::size_t strips = (rows + laneCount - 1) / laneCount;
  dirs.resize(strips * (cols + laneCount - 1) * (laneCount / 4));
  lastCol.resize(rows + 1);
}

DPTable packTable(const CellTable& c) {
  DPTable t;
  t.reset(c.n, c.m);
  std::fill(t.dirs.begin(), t.dirs.end(), 0);
  for (std::size_t i = 1; i <= c.n; ++i)
    for (std::size_t j = 1; j <= c.m; ++j) t.setDir(i, j, c.at(i, j).dir);
  for (std::size_t i = 0; i <= c.n; ++i) t.lastCol[i] = c.at(i, c.m).val;
  return t;
}

StripProfile makeStripProfile(const ScoringScheme& scheme, const IntMatrix& profile) {
  StripProfile sp;
  const std::int64_t g = scheme.gapOPenalty;
  const std::size_t m = profile.size();
  // The differences lie in 0..max(-g, max s - 2g) = 0..3-2g when g <= 0.
  if (scheme.scoreFunction != &seqISLMatScore || g > 0 || 3 - 2 * g > 255 || m == 0) return sp;
  std::size_t classes = 1;
  for (std::size_t j = 0; j < m; ++j) {
    ColumnView<std::int64_t> col = profile[j];
    for (std::size_t k = 0; k < col.size(); ++k)
      if (col.key(k) < 256 && sp.classOf[col.key(k)] == 0) {
        if (classes == 256) return StripProfile{};  // all 256 bytes held: no 8-bit class left
        sp.classOf[col.key(k)] = static_cast<std::uint8_t>(classes++);
      }
  }
  // A class's score of column j, s - 2g; below 0 it is stored as 0, and negated for the
  // negated form (see AlignKernel.h).
  sp.negated = 3 - 2 * g <= 128;
  auto kernelScore = [&](std::int64_t x) {
    const auto v = static_cast<std::uint8_t>(std::max<std::int64_t>(0, scoreBand(x) - 2 * g));
    return sp.negated ? static_cast<std::uint8_t>(-v) : v;
  };
  sp.stride = (kernel::kPadBefore + m + kernel::kPadAfter + 63) / 64 * 64;
  sp.scores.assign(classes * sp.stride, 0);
  for (std::size_t c = 0; c < classes; ++c)
    std::fill_n(sp.scores.begin() + std::ptrdiff_t(c * sp.stride + kernel::kPadBefore + 1), m, kernelScore(-4000));
  for (std::size_t j = 0; j < m; ++j) {
    ColumnView<std::int64_t> col = profile[j];
    for (std::size_t k = 0; k < col.size(); ++k)
      if (col.key(k) < 256)
        sp.scores[sp.classOf[col.key(k)] * sp.stride + kernel::kPadBefore + j + 1] = kernelScore(col.value(k));
  }
  sp.usable = true;
  return sp;
}

Profile::Profile(const ScoringScheme& scheme, const IntMatrix& profile)
    : scheme_(scheme), matrix_(&profile), m_(profile.size()), strips_(makeStripProfile(scheme, profile)) {
  // The fast fill tells neighbouring shifted values apart by their low 16 bits. They differ
  // by 0..3-2g when g <= 0, and without bound down column 0 when g > 0.
  const std::int64_t g = scheme.gapOPenalty;
  fast_ = scheme.scoreFunction == &seqISLMatScore && g <= 0 && g >= -32766 && fitsInt32(0, m_, g);
  if (!fast_) return;
  // Every byte value scores as absent unless its column holds it.
  const std::size_t w = m_ + 1;
  const std::int32_t g2 = 2 * static_cast<std::int32_t>(scheme.gapOPenalty);
  scores_.assign(256 * w, static_cast<std::int32_t>(scoreBand(-4000)) - g2);
  for (std::size_t b = 0; b < 256; ++b) scores_[b * w] = 0;
  for (std::size_t j = 1; j <= m_; ++j) {
    ColumnView<std::int64_t> col = profile[j - 1];
    for (std::size_t k = 0; k < col.size(); ++k)
      if (col.key(k) < 256) scores_[col.key(k) * w + j] = static_cast<std::int32_t>(scoreBand(col.value(k))) - g2;
  }
}

void fillTable_reference(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace&) {
  out = packTable(msdpmatCells(p.scheme(), p.matrix(), q));
}

void fillTable_plain(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws) {
  const std::size_t n = q.size(), m = p.columns();
  if (!p.fast() || !fitsInt32(n, m, p.scheme().gapOPenalty)) {
    fillTable_reference(p, q, out, ws);
    return;
  }
  const std::int64_t g = p.scheme().gapOPenalty;
  out.reset(n, m);
  out.lastCol[0] = std::int64_t(m) * g;
  if (m == 0) {
    std::fill(out.lastCol.begin(), out.lastCol.end(), 0);
    return;
  }
  // The row above the strip in full (W), and five rows of low bits (the row above and the
  // strip's four), each 4Q+1 long so that rowCodes may read the whole last quarter; the
  // ring of low-bit rows turns by one strip each time.
  const std::size_t Q = out.rowBytes, S = 4 * Q + 1;
  ws.row.assign(m + 1, 0);      // row 0 of w is all 0
  ws.lowBits.assign(5 * S, 0);
  ws.codes.resize(S);
  Lo* ring[kRows + 1];
  for (std::size_t r = 0; r <= kRows; ++r) ring[r] = ws.lowBits.data() + r * S;
  // A last strip of fewer than kRows rows is padded with rows of byte 0; they come after
  // every real row, so nothing reads them.
  for (std::size_t i0 = 0; i0 < n; i0 += kRows) {
    const std::int32_t* rows[kRows];
    std::int32_t start[kRows + 1];
    for (std::size_t r = 0; r < kRows; ++r) rows[r] = p.kernelRow(i0 + r < n ? q[i0 + r] : 0);
    for (std::size_t r = 0; r <= kRows; ++r) {
      start[r] = static_cast<std::int32_t>(-std::int64_t(i0 + r) * g);  // w(i,0) = -i·g
      ring[r][0] = Lo(start[r]);
    }
    std::int32_t last[kRows] = {};
    fillStrip(rows, ws.row.data(), ring + 1, start, last, m);
    for (std::size_t r = 0; r < kRows && i0 + r < n; ++r) {
      const std::size_t i = i0 + r + 1;
      rowCodes(ring[r + 1], ring[r], Q, ws.codes.data(), out.dirs.data() + (i - 1) * Q);
      out.lastCol[i] = last[r] + std::int64_t(m + i) * g;
    }
    Lo* bottom = ring[kRows];
    for (std::size_t r = kRows; r > 0; --r) ring[r] = ring[r - 1];
    ring[0] = bottom;
  }
}

namespace {

std::uint64_t mulSat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

std::uint64_t addSat(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

// "17.9 GiB", "512.0 KiB", "300 bytes".
std::string sizeText(std::uint64_t bytes) {
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  double v = static_cast<double>(bytes) / 1024;
  std::size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) v /= 1024, ++u;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

}  // namespace

std::uint64_t plainFillBytes(const Profile& p, std::size_t n) {
  const std::uint64_t m = p.columns(), rows = n;
  // The packed directions and the last column's values, in both fills.
  const std::uint64_t packed = addSat(mulSat(rows, (m + 3) / 4), mulSat(rows + 1, sizeof(std::int64_t)));
  if (!p.fast() || !fitsInt32(n, p.columns(), p.scheme().gapOPenalty))
    return addSat(packed, mulSat(mulSat(rows + 1, m + 1), sizeof(DPCell)));  // the cells first
  if (m == 0) return packed;
  // The row above the strip, five rows of low bits and one row of codes.
  const std::uint64_t Q = (m + 3) / 4;
  return addSat(packed, (m + 1) * sizeof(std::int32_t) + 5 * (4 * Q + 1) * sizeof(Lo) + 4 * Q + 1);
}

MemoryBound memoryBound() {
  MemoryBound b;
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && pageSize > 0) b.bytes = mulSat(std::uint64_t(pages), std::uint64_t(pageSize));
  auto lower = [&b](int resource, MemoryBound::Kind kind) {
    rlimit rl;
    if (::getrlimit(resource, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < b.bytes)
      b = {std::uint64_t(rl.rlim_cur), kind};
  };
  lower(RLIMIT_AS, MemoryBound::Kind::AddressSpace);
  lower(RLIMIT_DATA, MemoryBound::Kind::DataSize);
  return b;
}

void requireAlignmentMemory(const Profile& p, std::size_t n, std::string_view header, const MemoryBound& bound) {
  const std::uint64_t need = alignmentBytes(p, n);
  if (need <= bound.bytes) return;
  std::string limit;
  switch (bound.kind) {
    case MemoryBound::Kind::Physical:
      limit = "the " + sizeText(bound.bytes) + " of memory this machine has";
      break;
    case MemoryBound::Kind::AddressSpace:
      limit = "the address-space limit of " + sizeText(bound.bytes) + " (ulimit -v)";
      break;
    case MemoryBound::Kind::DataSize:
      limit = "the data-size limit of " + sizeText(bound.bytes) + " (ulimit -d)";
      break;
  }
  fatal("query " + std::string(header) + ": cannot align its " + std::to_string(n) + " characters to the " +
        std::to_string(p.columns()) + " columns of the model: that needs " + sizeText(need) + " (" +
        std::to_string(need) + " bytes) of memory, more than " + limit);
}

DPTable msdpmat(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q) {
  Profile p(scheme, profile);
  AlignWorkspace ws;
  DPTable t;
  fillTable(p, q, t, ws);
  return t;
}

std::pair<std::size_t, std::size_t> topCellInLastCol(const DPTable& t) {
  std::size_t best = 0;
  for (std::size_t i = 1; i <= t.n; ++i)
    if (t.lastCol[i] >= t.lastCol[best]) best = i;
  return {best, t.m};
}

std::string nwMatBacktrackFrom(const DPTable& t, std::pair<std::size_t, std::size_t> start, const QueryBytes& q) {
  std::string bytes(start.second, '\0');
  walkBack(t, start.first, start.second, q, bytes.data());
  std::reverse(bytes.begin(), bytes.end());
  std::string text;
  bytesToText(bytes, text);
  return text;
}

std::string nwMatBacktrack(const DPTable& t, const QueryBytes& q) {
  auto [i, j] = topCellInLastCol(t);
  std::string bytes(j, '\0');
  walkBack(t, i, j, q, bytes.data());
  std::string text;
  bytesToText(bytes, text);
  return text;
}

std::string msalign(const ScoringScheme& scheme, const IntMatrix& profile, std::string_view query) {
  Profile p(scheme, profile);
  AlignWorkspace ws;
  std::string out;
  msalign(p, query, ws, out);
  return out;
}

void msalign(const Profile& p, std::string_view query, AlignWorkspace& ws, std::string& out) {
  queryBytes(query, ws.q);
  fillTable(p, ws.q, ws.table, ws);
  auto [i, j] = topCellInLastCol(ws.table);
  ws.bytes.resize(j);
  walkBack(ws.table, i, j, ws.q, ws.bytes.data());
  bytesToText(ws.bytes, out);
}

}  // namespace quorix
