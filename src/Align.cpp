#include "Align.h"

#include <algorithm>
#include <limits>

#include "Utf8.h"

namespace quorix {

namespace {

constexpr std::uint8_t kDiag = static_cast<std::uint8_t>(Direction::Diag);
constexpr std::uint8_t kDown = static_cast<std::uint8_t>(Direction::Down);
constexpr std::uint8_t kRigh = static_cast<std::uint8_t>(Direction::Righ);

// The fast fill works on shifted values w(i,j) = v(i,j) - (i+j)·g. Then row 0 of w is all
// 0, column 0 holds w(i,0) = -i·g, and the three candidates become
//   Diag  w(i-1,j-1) + (s(i,j) - 2g)     the profile's kernel scores hold s - 2g
//   Down  w(i-1,j)                       no cost: the shift absorbs the gap step
//   Righ  w(i,j-1)                       likewise
// with the same order and the same ties (adding (i+j)·g to all three keeps their order).
//
// Rows are filled in strips of kRows as a wavefront: at step t, row r of the strip (0-based)
// computes column j = t - r, so the kRows dependency chains along the rows (each cell needs
// its left neighbour) run side by side.
//   On entry W[j] = w(i0, j) for j = 1..m; on exit W[j] = w(i0+kRows, j).
//   sk[4t + r] is the kernel score of row i0+1+r against column t-r (skewed, so that one
//   step reads four neighbouring values).
//   dst[t-1] receives the codes of step t, row r in bits 2r..2r+1; last[r] = w(i0+1+r, m).
// Row r takes "up" w(row-1, j) from row r-1's output of the previous step (from W for
// r = 0), "diag" w(row-1, j-1) from its own "up" of the previous step, and "left" from its
// own output of the previous step.
constexpr int kRows = static_cast<int>(DPTable::kStripRows);
static_assert(kRows == 4, "the steady step of fillStrip is written out for four rows");

// One cell, branch-free (ties are frequent and unpredictable): updates left (the cell's
// value) and diag (to up, the next step's diag); returns the 2-bit code.
inline unsigned cellW(std::int32_t up, std::int32_t& diag, std::int32_t& left, std::int32_t score) {
  std::int32_t dg = diag + score;
  unsigned isDown = up >= dg;
  std::int32_t a = isDown ? up : dg;
  unsigned isRigh = left >= a;
  left = isRigh ? left : a;
  diag = up;
  return isDown + 2 * isRigh;
}

void fillStrip(const std::int32_t* sk, std::int32_t* W, std::uint8_t* dst, std::int32_t* last,
               const std::int32_t* start, std::size_t m) {
  // out[r] ("left") starts at w(row, 0), up[r] ("diag") at w(row-1, 0).
  std::int32_t out[kRows], dgn[kRows];
  for (int r = 0; r < kRows; ++r) out[r] = start[r + 1], dgn[r] = start[r];

  // A step with some rows outside 1..m (start and end of the wavefront). Rows go last first
  // so that out[r-1] still holds the previous step's value.
  auto edgeStep = [&](std::size_t t) {
    unsigned codes = 0;
    for (int r = kRows - 1; r >= 0; --r) {
      if (t < std::size_t(r) + 1 || t - r > m) continue;
      std::size_t j = t - r;
      codes |= cellW(r == 0 ? W[j] : out[r - 1], dgn[r], out[r], sk[4 * t + r]) << (2 * r);
      if (r == kRows - 1) W[j] = out[r];
      if (j == m) last[r] = out[r];
    }
    dst[t - 1] = static_cast<std::uint8_t>(codes);
  };

  std::size_t t = 1;
  for (; t < std::size_t(kRows) && t < m + kRows; ++t) edgeStep(t);
  if (t + 1 <= m) {
    // Every row inside, none at column m: t in [kRows, m-1].
    std::int32_t o0 = out[0], o1 = out[1], o2 = out[2], o3 = out[3];
    std::int32_t d0 = dgn[0], d1 = dgn[1], d2 = dgn[2], d3 = dgn[3];
    const std::int32_t* p = sk + 4 * t;
    for (; t + 1 <= m; ++t, p += 4) {
      unsigned c3 = cellW(o2, d3, o3, p[3]);
      unsigned c2 = cellW(o1, d2, o2, p[2]);
      unsigned c1 = cellW(o0, d1, o1, p[1]);
      unsigned c0 = cellW(W[t], d0, o0, p[0]);
      W[t - 3] = o3;
      dst[t - 1] = static_cast<std::uint8_t>(c0 + 4 * (c1 + 4 * (c2 + 4 * c3)));
    }
    out[0] = o0, out[1] = o1, out[2] = o2, out[3] = o3;
    dgn[0] = d0, dgn[1] = d1, dgn[2] = d2, dgn[3] = d3;
  }
  for (; t < m + kRows; ++t) edgeStep(t);
}

// The skewed kernel scores of one strip: sk[4t + r] = row r's score at column t - r, for
// t = 1..m+3 (0 where the column is outside 1..m).
void skewScores(const std::int32_t* const* rows, std::size_t m, std::int32_t* sk) {
  for (std::size_t t = 0; t < m + kRows; ++t)
    for (int r = 0; r < kRows; ++r) sk[4 * t + r] = (t >= std::size_t(r) + 1 && t - r <= m) ? rows[r][t - r] : 0;
}

// v is bounded by (path length)·max(|g|, max |s|) and the path into (i,j) has at most i+j
// steps; the fast fill also adds j·g once, hence the factor 2.
bool fitsInt32(std::size_t n, std::size_t m, std::int64_t g) {
  std::uint64_t k = std::max<std::uint64_t>(3, g < 0 ? std::uint64_t(-(g + 1)) + 1 : std::uint64_t(g));
  std::uint64_t steps = std::uint64_t(n) + m + 1;
  return k < (1u << 20) && steps < (std::uint64_t(1) << 31) / (4 * k);
}

// Walk back from (i,j), writing one byte per column into buf[0..j) at its column's place
// (column j' at buf[j'-1]).
void walkBack(const DPTable& t, std::size_t i, std::size_t j, const QueryBytes& q, char* buf) {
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

char dirSym(const DPCell& c) {
  switch (c.dir) {
    case Direction::None:
      return '.';
    case Direction::Diag:
      return '\\';
    case Direction::Down:
      return '|';
    case Direction::Righ:
      return '-';
  }
  return '.';
}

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
  stripBytes = cols + kStripRows - 1;
  dirs.resize((rows + kStripRows - 1) / kStripRows * stripBytes);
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

Profile::Profile(const ScoringScheme& scheme, const IntMatrix& profile)
    : scheme_(scheme), matrix_(&profile), m_(profile.size()) {
  fast_ = scheme.scoreFunction == &seqISLMatScore && fitsInt32(0, m_, scheme.gapOPenalty);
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

void fillTable(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws) {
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
  std::vector<std::int32_t>& W = ws.row;
  W.assign(m + 1, 0);  // row 0 of w
  ws.skew.resize(4 * (m + kRows));
  // A last strip of fewer than kRows rows is padded with rows of byte 0; they come after
  // every real row, so nothing reads them.
  for (std::size_t i0 = 0, k = 0; i0 < n; i0 += kRows, ++k) {
    const std::int32_t* rows[kRows];
    std::int32_t start[kRows + 1];  // w(i0+r, 0) = -(i0+r)·g
    for (int r = 0; r < kRows; ++r) rows[r] = p.kernelRow(i0 + r < n ? q[i0 + r] : 0);
    for (int r = 0; r <= kRows; ++r) start[r] = static_cast<std::int32_t>(-std::int64_t(i0 + r) * g);
    skewScores(rows, m, ws.skew.data());
    std::int32_t last[kRows] = {};
    fillStrip(ws.skew.data(), W.data(), out.dirs.data() + k * out.stripBytes, last, start, m);
    for (std::size_t r = 0; r < std::size_t(kRows) && i0 + r < n; ++r)
      out.lastCol[i0 + r + 1] = last[r] + std::int64_t(m + i0 + r + 1) * g;
  }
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

void writeDirection(TextOut& o, Direction d) {
  switch (d) {
    case Direction::None:
      o.put("None");
      return;
    case Direction::Diag:
      o.put("Diag");
      return;
    case Direction::Down:
      o.put("Down");
      return;
    case Direction::Righ:
      o.put("Righ");
      return;
  }
}

void Show<DPCell>::write(TextOut& o, const DPCell& c, int prec) {
  if (prec >= 11) o.put('(');
  o.put("DPCell {val = ");
  writeInt(o, c.val, 0);
  o.put(", dir = ");
  writeDirection(o, c.dir);
  o.put('}');
  if (prec >= 11) o.put(')');
}

}  // namespace quorix
