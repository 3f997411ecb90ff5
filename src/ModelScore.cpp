// Model: scoring and descent, the descent index.
#include "Model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ModelDetail.h"
#include "Utf8.h"

namespace quorix {

namespace {

// The matrix score; ascii says that seq is all ASCII (known once per sequence, not checked
// again for every matrix of a descent).
std::int64_t matrixScoreOf(std::int64_t d, const Matrix<std::int64_t>& matrix, std::string_view seq, bool ascii) {
  const std::uint32_t* off = matrix.offsets().data();
  const Residue* keys = matrix.keys().data();
  const std::int64_t* vals = matrix.values().data();
  const std::size_t m = matrix.size();
  std::uint64_t sum = 0;  // wraps instead of overflowing
  auto valueAt = [&](std::size_t j, Residue r) -> std::int64_t {
    std::uint32_t b = off[j], e = off[j + 1];
    for (std::uint32_t i = b; i < e; ++i) {
      if (keys[i] >= r) return keys[i] == r ? vals[i] : d;  // keys ascend: stop early
    }
    return d;
  };
  if (ascii) {
    const std::size_t n = std::min(m, seq.size());
    for (std::size_t j = 0; j < n; ++j)
      sum += static_cast<std::uint64_t>(valueAt(j, static_cast<unsigned char>(seq[j])));
  } else {
    std::size_t pos = 0;
    for (std::size_t j = 0; j < m && pos < seq.size(); ++j)
      sum += static_cast<std::uint64_t>(valueAt(j, utf8::next(seq, pos)));
  }
  return static_cast<std::int64_t>(sum);
}

}  // namespace

std::int64_t tightMatrixScore(std::int64_t d, const Matrix<std::int64_t>& matrix, std::string_view seq) {
  return matrixScoreOf(d, matrix, seq, utf8::isAscii(seq));
}

std::pair<std::string, std::int64_t> tightModelRTreeScore(const RoseTree<Model>& tree, std::string_view seq) {
  const bool ascii = utf8::isAscii(seq);
  return detail::descend(tree, [&](const Matrix<std::int64_t>& m) {
    return matrixScoreOf(kAbsentResidueScore, m, seq, ascii);
  });
}

// ---------------------------------------------------------------------------------------
// The fast descent. A child's score is the all-background score of its matrix over the
// positions scored, min(length, columns) (the index's total, or a checkpoint and fewer
// than 64 columns), plus, at every position where the sequence holds another residue r,
// the correction value(r) - value(background), every value -4000 when absent. Unsigned
// arithmetic keeps it equal to the straight sum modulo 2^64.

namespace {

constexpr std::size_t kCheckpointSpan = 64;
constexpr std::uint64_t kAbsent = static_cast<std::uint64_t>(kAbsentResidueScore);

// Column j's value for r, -4000 when absent.
std::uint64_t valueIn(const Matrix<std::int64_t>& m, std::size_t j, Residue r) {
  const std::uint32_t* off = m.offsets().data();
  const Residue* keys = m.keys().data();
  for (std::uint32_t i = off[j], e = off[j + 1]; i < e; ++i)
    if (keys[i] >= r) return keys[i] == r ? static_cast<std::uint64_t>(m.values()[i]) : kAbsent;  // keys ascend
  return kAbsent;
}

// value(r) - value(bg) in column j, for r != bg, in one pass over the column. The loop
// runs over the whole column and picks without branching: the matrix is mostly not in
// the cache, and a branch on a residue that is still being loaded would stop the
// processor from loading the next positions' columns meanwhile.
std::uint64_t correctionIn(const std::uint32_t* off, const Residue* keys, const std::int64_t* vals, std::size_t j,
                           Residue r, Residue bg) {
  std::uint64_t vr = kAbsent, vb = kAbsent;
  for (std::uint32_t i = off[j], e = off[j + 1]; i < e; ++i) {
    const Residue k = keys[i];
    const std::uint64_t v = static_cast<std::uint64_t>(vals[i]);
    vr = k == r ? v : vr;
    vb = k == bg ? v : vb;
  }
  return vr - vb;
}

// W lanes, W a multiple of 4: summed in 32 bits, 4 at a time (vectors of 4 stay in
// registers wherever there are vector registers).
template <std::size_t W>
struct Lanes {
  typedef std::int16_t Half __attribute__((vector_size(8)));
  typedef std::int32_t Wide __attribute__((vector_size(16)));
};

// The all-background score of node's matrix m over its first n columns.
std::uint64_t backgroundPrefix(const DescentIndex& index, std::size_t node, const Matrix<std::int64_t>& m,
                               std::size_t n) {
  if (n == m.size()) return index.nodes[node].total;
  const std::size_t c = index.checkpointed ? n / kCheckpointSpan : 0;
  std::uint64_t sum = c ? index.checkpoints[index.nodes[node].checkpoints + c - 1] : 0;
  for (std::size_t j = c * kCheckpointSpan; j < n; ++j) sum += valueIn(m, j, index.background);
  return sum;
}

// A sequence as the descent sees it: its length, cut to the longest matrix (later
// characters are never scored), and its runs of positions that differ from the background.
struct SparseSeq {
  std::size_t length = 0;
  std::size_t differing = 0;            // positions in the runs
  std::vector<std::uint32_t> runs;      // start, end of each run
  const unsigned char* text = nullptr;  // the residues of an ASCII sequence, else null and
  std::u32string decoded;               // the residues decoded
};

template <class Res>
void findRuns(const Res* res, std::size_t n, Residue bg, SparseSeq& s) {
  for (std::size_t j = 0; j < n;) {
    if (res[j] == bg) {
      ++j;
      continue;
    }
    const std::size_t b = j;
    while (j < n && res[j] != bg) ++j;
    s.runs.push_back(static_cast<std::uint32_t>(b));
    s.runs.push_back(static_cast<std::uint32_t>(j));
    s.differing += j - b;
  }
}

// Bit i set where text[i] != bg, for the first n <= 64 bytes (later bits clear).
std::uint64_t differingBits(const unsigned char* text, std::size_t n, unsigned char bg) {
  std::uint64_t bits = 0;
#if defined(__SSE2__)
  if (n == 64) {
    const __m128i all = _mm_set1_epi8(static_cast<char>(bg));
    for (std::size_t q = 0; q < 4; ++q) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * q));
      bits |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, all)))} << (16 * q);
    }
    return ~bits;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) bits |= std::uint64_t{text[i] != bg} << i;
  return bits;
}

// findRuns for ASCII text and an ASCII background, 64 positions at a time: the runs'
// starts and ends are where the bits of those that differ change.
void findAsciiRuns(const unsigned char* text, std::size_t n, unsigned char bg, SparseSeq& s) {
  bool open = false;  // whether a run goes on from the previous block
  std::size_t start = 0;
  for (std::size_t b = 0; b < n; b += 64) {
    const std::uint64_t bits = differingBits(text + b, std::min<std::size_t>(64, n - b), bg);
    if (!bits && !open) continue;
    s.differing += static_cast<std::size_t>(std::popcount(bits));
    const std::uint64_t before = bits << 1 | std::uint64_t{open};
    std::uint64_t starts = bits & ~before, ends = ~bits & before;  // they alternate
    while (starts | ends) {
      if (open) {
        s.runs.push_back(static_cast<std::uint32_t>(start));
        s.runs.push_back(static_cast<std::uint32_t>(b + static_cast<std::size_t>(std::countr_zero(ends))));
        ends &= ends - 1;
      } else {
        start = b + static_cast<std::size_t>(std::countr_zero(starts));
        starts &= starts - 1;
      }
      open = !open;
    }
  }
  if (open) {
    s.runs.push_back(static_cast<std::uint32_t>(start));
    s.runs.push_back(static_cast<std::uint32_t>(n));
  }
}

// Needs maxColumns <= UINT32_MAX (positions are kept in 32 bits).
SparseSeq sparseSeq(std::string_view seq, Residue bg, std::size_t maxColumns) {
  SparseSeq s;
  if (utf8::isAscii(seq)) {
    s.length = std::min(seq.size(), maxColumns);
    s.text = reinterpret_cast<const unsigned char*>(seq.data());
    if (bg < 128) findAsciiRuns(s.text, s.length, static_cast<unsigned char>(bg), s);
    else findRuns(s.text, s.length, bg, s);
  } else {
    std::size_t pos = 0;
    while (pos < seq.size() && s.decoded.size() < maxColumns) s.decoded.push_back(utf8::next(seq, pos));
    s.length = s.decoded.size();
    findRuns(s.decoded.data(), s.length, bg, s);
  }
  return s;
}

// Calls f(j, residue) for every position j < n of s's runs.
template <class F>
void forDiffering(const SparseSeq& s, std::size_t n, F&& f) {
  auto walk = [&](const auto* res) {
    for (const std::uint32_t *r = s.runs.data(), *end = r + s.runs.size(); r != end && r[0] < n; r += 2) {
      const std::size_t e = std::min<std::size_t>(r[1], n);
      for (std::size_t j = r[0]; j < e; ++j) f(j, static_cast<Residue>(res[j]));
    }
  };
  if (s.text) walk(s.text);
  else walk(s.decoded.data());
}

// The score of node's matrix m, read in place.
std::int64_t sparseScore(const DescentIndex& index, std::size_t node, const Matrix<std::int64_t>& m,
                         const SparseSeq& s) {
  const std::size_t n = std::min(s.length, m.size());
  const std::uint32_t* off = m.offsets().data();
  const Residue* keys = m.keys().data();
  const std::int64_t* vals = m.values().data();
  const Residue bg = index.background;
  std::uint64_t sum = backgroundPrefix(index, node, m, n);
  forDiffering(s, n, [&](std::size_t j, Residue r) { sum += correctionIn(off, keys, vals, j, r, bg); });
  return static_cast<std::int64_t>(sum);
}

// The positions of s's runs, in order.
void differingPositions(const SparseSeq& s, std::vector<std::uint32_t>& at) {
  at.clear();
  at.reserve(s.differing);
  for (std::size_t k = 0; k < s.runs.size(); k += 2)
    for (std::uint32_t j = s.runs[k]; j < s.runs[k + 1]; ++j) at.push_back(j);
}

// The scores of all kids of node (side by side in the index) into sums; at: the positions
// of s's runs.
void sideBySideScores(const DescentIndex& index, std::size_t node, const RoseTree<Model>& t, const SparseSeq& s,
                      std::span<const std::uint32_t> at, std::vector<std::uint64_t>& sums) {
  const DescentIndex::Node& nd = index.nodes[node];
  const std::size_t kids = t.kids.size(), n = std::min(s.length, nd.columns);
  sums.resize(kids);
  for (std::size_t i = 0; i < kids; ++i)
    sums[i] = backgroundPrefix(index, nd.firstKid + i, t.kids[i].rTreeData.matrix, n);
  const std::uint8_t* bytes = index.kidColumns.data() + nd.bytes;
  const std::uint32_t* starts = index.columnStarts.data() + nd.starts;
  std::uint64_t* sum = sums.data();
  // The positions' records lie far apart and mostly outside the cache: each is asked for
  // a few positions ahead of its use, so that several loads are under way at a time.
  constexpr std::size_t kAhead = 8;
  const std::size_t count = static_cast<std::size_t>(std::lower_bound(at.begin(), at.end(), n) - at.begin());
  for (std::size_t q = 0; q < std::min(kAhead, count); ++q) __builtin_prefetch(bytes + starts[at[q]]);
  auto add = [&](std::size_t j, Residue r) {
    const std::uint8_t* p = bytes + starts[j];
    const std::size_t u = p[0];
    std::size_t row = 0;
    if (u <= 8) {
      // The listed residue equal to r, among the first u of 8 bytes (the rows follow, and
      // the array ends in padding): the classic zero-byte test on keys ^ r, whose lowest
      // flagged byte is exact; residues are distinct, so there is at most one.
      std::uint64_t w;
      std::memcpy(&w, p + 1, 8);
      const std::uint64_t x = w ^ (0x0101010101010101ull * (r < 128 ? r : 0xFF));
      std::uint64_t z = (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
      if (u < 8) z &= (std::uint64_t{1} << (8 * u)) - 1;
      if (z) row = static_cast<std::size_t>(std::countr_zero(z)) / 8 + 1;
    } else {
      for (std::size_t k = 0; k < u; ++k) row = p[1 + k] == r ? k + 1 : row;
    }
    const std::uint8_t* c = p + 1 + u + 2 * kids * row;
    for (std::size_t i = 0; i < kids; ++i) {
      std::int16_t v;
      std::memcpy(&v, c + 2 * i, 2);
      sum[i] += static_cast<std::uint64_t>(std::int64_t{v});
    }
  };
  for (std::size_t q = 0; q < count; ++q) {
    if (q + kAhead < count) __builtin_prefetch(bytes + starts[at[q + kAhead]]);
    const std::size_t j = at[q];
    add(j, s.text ? Residue{s.text[j]} : s.decoded[j]);
  }
}

// Per column, the residues other than bg in that column of any of the kids, as 128-bit
// sets (kid by kid, so that each matrix is read in order). Returns whether the kids can
// be copied side by side: ASCII residues and values within +-16383, so that every
// correction fits in 16 bits (the sets then hold every residue).
bool kidResidues(const RoseTree<Model>& node, std::size_t columns, Residue bg,
                 std::vector<std::array<std::uint64_t, 2>>& sets) {
  sets.assign(columns, {});
  bool fits = true;
  for (const auto& kid : node.kids) {
    const Matrix<std::int64_t>& km = kid.rTreeData.matrix;
    for (std::int64_t v : km.values()) fits &= v >= -16383 && v <= 16383;
    const std::uint32_t* off = km.offsets().data();
    const Residue* keys = km.keys().data();
    for (std::size_t j = 0; j < columns; ++j)
      for (std::uint32_t x = off[j], e = off[j + 1]; x < e; ++x) {
        const Residue k = keys[x];
        if (k >= 128) fits = false;
        else if (k != bg) sets[j][k / 64] |= std::uint64_t{1} << (k % 64);
      }
  }
  return fits;
}

std::size_t residueCount(std::array<std::uint64_t, 2> set) {
  std::size_t u = 0;
  for (std::uint64_t& w : set)
    for (; w; w &= w - 1) ++u;  // a few residues: cheaper than a popcount call
  return u;
}

}  // namespace

DescentIndex::DescentIndex(const RoseTree<Model>& t, Residue bg, bool sideBySide)
    : tree(&t), background(bg), checkpointed(sideBySide) {
  static_assert(std::endian::native == std::endian::little, "corrections are stored low byte first");
  // Breadth first, so that every node's kids get consecutive numbers.
  std::vector<const RoseTree<Model>*> order{&t};
  for (std::size_t i = 0; i < order.size(); ++i)
    for (const auto& k : order[i]->kids) order.push_back(&k);
  nodes.resize(order.size());
  // Sizes first, so that every array is allocated once.
  std::vector<std::array<std::uint64_t, 2>> sets;
  std::size_t firstKid = 1, checkpointCount = 0, startCount = 0, byteCount = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RoseTree<Model>& node = *order[i];
    Node& n = nodes[i];
    n.firstKid = firstKid;
    firstKid += node.kids.size();
    const Matrix<std::int64_t>& m = node.rTreeData.matrix;
    maxColumns = std::max(maxColumns, m.size());
    n.checkpoints = checkpointCount;
    if (checkpointed) checkpointCount += m.empty() ? 0 : (m.size() - 1) / kCheckpointSpan;
    if (!sideBySide || bg >= 128 || node.kids.empty()) continue;
    n.columns = node.kids[0].rTreeData.matrix.size();
    bool ok = true;
    for (std::size_t k = 0; k < node.kids.size() && ok; ++k) ok = node.kids[k].rTreeData.matrix.size() == n.columns;
    if (!ok || !kidResidues(node, n.columns, bg, sets)) continue;
    std::size_t bytes = 0, inPlace = 0;
    for (std::size_t j = 0; j < n.columns; ++j) {
      const std::size_t u = residueCount(sets[j]);
      bytes += 1 + u + 2 * node.kids.size() * (u + 1);
    }
    for (const auto& kid : node.kids) inPlace += 4 * n.columns + 12 * kid.rTreeData.matrix.entryCount();
    // At most half the kids' own size (about a fifth for aligned nucleotides), so the
    // index stays well below the model's size whatever the residues.
    if (bytes > UINT32_MAX || 2 * (bytes + 4 * n.columns) > inPlace) continue;
    n.sideBySide = true;
    n.starts = startCount;
    n.bytes = byteCount;
    startCount += n.columns + 1;
    byteCount += bytes;
  }
  checkpoints.resize(checkpointCount);
  columnStarts.resize(startCount);
  kidColumns.resize(byteCount + 8);  // the descent reads 8 bytes of residues at a time
  // The all-background sums of a kid copied side by side are taken while it is copied.
  std::vector<std::uint8_t> summed(order.size());
  std::vector<std::uint64_t> kidSums;
  std::array<std::uint8_t, 128> rowOf{};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RoseTree<Model>& node = *order[i];
    Node& n = nodes[i];
    if (!summed[i]) {
      const Matrix<std::int64_t>& m = node.rTreeData.matrix;
      std::uint64_t sum = 0;
      for (std::size_t j = 0; j < m.size(); ++j) {
        if (checkpointed && j && j % kCheckpointSpan == 0) checkpoints[n.checkpoints + j / kCheckpointSpan - 1] = sum;
        sum += valueIn(m, j, bg);
      }
      n.total = sum;
    }
    if (!n.sideBySide) continue;
    const std::size_t kids = node.kids.size();
    std::uint8_t* const first = kidColumns.data() + n.bytes;
    std::uint8_t* p = first;
    std::uint32_t* start = columnStarts.data() + n.starts;
    kidResidues(node, n.columns, bg, sets);
    kidSums.assign(kids, 0);
    for (std::size_t j = 0; j < n.columns; ++j) {
      *start++ = static_cast<std::uint32_t>(p - first);
      const std::array<std::uint64_t, 2>& set = sets[j];
      const std::size_t u = residueCount(set);
      *p++ = static_cast<std::uint8_t>(u);
      std::size_t row = 0;
      for (std::size_t w = 0; w < 2; ++w)
        for (std::uint64_t bits = set[w]; bits; bits &= bits - 1) {
          const std::size_t k = 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
          *p++ = static_cast<std::uint8_t>(k);
          rowOf[k] = static_cast<std::uint8_t>(++row);
        }
      auto put = [&](std::size_t r, std::size_t kid, std::uint64_t c) {
        const std::uint16_t v = static_cast<std::uint16_t>(c);
        std::memcpy(p + 2 * (kids * r + kid), &v, 2);
      };
      for (std::size_t k = 0; k < kids; ++k) {
        const Matrix<std::int64_t>& km = node.kids[k].rTreeData.matrix;
        const std::uint32_t b = km.offsets()[j], e = km.offsets()[j + 1];
        const std::uint64_t vb = valueIn(km, j, bg);
        if (checkpointed && j && j % kCheckpointSpan == 0) checkpoints[nodes[n.firstKid + k].checkpoints + j / kCheckpointSpan - 1] = kidSums[k];
        kidSums[k] += vb;
        for (std::size_t r = 0; r <= u; ++r) put(r, k, kAbsent - vb);
        for (std::uint32_t x = b; x < e; ++x)
          if (km.keys()[x] != bg) put(rowOf[km.keys()[x]], k, static_cast<std::uint64_t>(km.values()[x]) - vb);
      }
      p += 2 * kids * (u + 1);
    }
    *start = static_cast<std::uint32_t>(p - first);
    for (std::size_t k = 0; k < kids; ++k) {
      nodes[n.firstKid + k].total = kidSums[k];
      summed[n.firstKid + k] = 1;
    }
  }
}

std::pair<std::string, std::int64_t> tightModelRTreeScore(const DescentIndex& index, std::string_view seq) {
  if (index.maxColumns > UINT32_MAX) return tightModelRTreeScore(*index.tree, seq);
  const SparseSeq s = sparseSeq(seq, index.background, index.maxColumns);
  const RoseTree<Model>* node = index.tree;
  if (node->kids.empty()) return {node->rTreeData.name, sparseScore(index, 0, node->rTreeData.matrix, s)};
  std::size_t id = 0;
  std::int64_t bestScore = 0;
  std::vector<std::uint64_t> sums;
  std::vector<std::uint32_t> at;
  differingPositions(s, at);
  while (!node->kids.empty()) {
    const DescentIndex::Node& nd = index.nodes[id];
    if (node->kids.size() == 1 && !node->kids[0].kids.empty()) {
      // A lone inner kid is taken unscored: the score is its leaf's.
      id = nd.firstKid;
      node = &node->kids[0];
      continue;
    }
    if (nd.sideBySide) {
      sideBySideScores(index, id, *node, s, at, sums);
    } else {
      sums.resize(node->kids.size());
      for (std::size_t k = 0; k < node->kids.size(); ++k)
        sums[k] = static_cast<std::uint64_t>(sparseScore(index, nd.firstKid + k, node->kids[k].rTreeData.matrix, s));
    }
    std::size_t best = 0;
    for (std::size_t k = 1; k < sums.size(); ++k)
      if (static_cast<std::int64_t>(sums[best]) <= static_cast<std::int64_t>(sums[k])) best = k;
    bestScore = static_cast<std::int64_t>(sums[best]);
    id = nd.firstKid + best;
    node = &node->kids[best];
  }
  return {node->rTreeData.name, bestScore};
}

std::vector<std::pair<const std::string*, std::int64_t>> tightModelRTreeScores(const RoseTree<Model>& tree,
                                                                               std::span<const std::string_view> seqs) {
  std::vector<std::pair<const std::string*, std::int64_t>> out(seqs.size());
  // The background: the most common ASCII character of the sequences (four tables, so that
  // a run of one character does not wait on one counter).
  std::array<std::array<std::size_t, 256>, 4> tables{};
  for (std::string_view q : seqs) {
    std::size_t j = 0;
    for (; j + 4 <= q.size(); j += 4)
      for (std::size_t t = 0; t < 4; ++t) ++tables[t][static_cast<unsigned char>(q[j + t])];
    for (; j < q.size(); ++j) ++tables[0][static_cast<unsigned char>(q[j])];
  }
  std::array<std::size_t, 128> counts{};
  for (std::size_t c = 0; c < 128; ++c) counts[c] = tables[0][c] + tables[1][c] + tables[2][c] + tables[3][c];
  const Residue bg = static_cast<Residue>(std::max_element(counts.begin(), counts.end()) - counts.begin());
  const DescentIndex index(tree, bg, false);
  if (index.maxColumns > UINT32_MAX) {
    for (std::size_t i = 0; i < seqs.size(); ++i) {
      const bool ascii = utf8::isAscii(seqs[i]);
      auto [leaf, score] = detail::descendTo(tree, [&](const Matrix<std::int64_t>& m) {
        return matrixScoreOf(kAbsentResidueScore, m, seqs[i], ascii);
      });
      out[i] = {&leaf->rTreeData.name, score};
    }
    return out;
  }
  if (tree.kids.empty()) {
    for (std::size_t i = 0; i < seqs.size(); ++i)
      out[i] = {&tree.rTreeData.name,
                sparseScore(index, 0, tree.rTreeData.matrix, sparseSeq(seqs[i], bg, index.maxColumns))};
    return out;
  }
  // Sequences move down together: at a node, each child's matrix is scored against all the
  // sequences there in one go, a chunk of them at a time (their runs are found per chunk,
  // so that they are never held for all sequences at once). When the ASCII sequences of a
  // chunk differ from the background at enough positions, the child's corrections are
  // first spread into a dense table, column x residue of the sequences, so a position
  // costs one load instead of a search in its column. The table holds 16-bit corrections
  // when the child's values allow (a trained model's always do): it then stays in the
  // cache.
  std::array<std::int32_t, 128> rank;
  rank.fill(-1);
  std::size_t K = 0;
  for (std::size_t c = 0; c < 128; ++c)
    if (counts[c]) rank[c] = static_cast<std::int32_t>(K++);
  std::vector<std::uint64_t> dense64;
  std::vector<std::int16_t> dense16;
  auto spread = [&](const Matrix<std::int64_t>& m, auto& dense) {
    using T = typename std::remove_reference_t<decltype(dense)>::value_type;
    dense.resize(m.size() * K);
    const std::uint32_t* off = m.offsets().data();
    const Residue* keys = m.keys().data();
    const std::int64_t* vals = m.values().data();
    for (std::size_t j = 0; j < m.size(); ++j) {
      const std::uint64_t vb = valueIn(m, j, bg);
      T* row = dense.data() + j * K;
      std::fill(row, row + K, static_cast<T>(kAbsent - vb));
      for (std::uint32_t e = off[j]; e < off[j + 1]; ++e)
        if (keys[e] < 128 && rank[keys[e]] >= 0) row[rank[keys[e]]] = static_cast<T>(static_cast<std::uint64_t>(vals[e]) - vb);
    }
  };
  auto denseScore = [&](std::size_t node, const Matrix<std::int64_t>& m, const SparseSeq& s, const auto& dense) {
    const std::size_t n = std::min(s.length, m.size());
    std::uint64_t sum = backgroundPrefix(index, node, m, n);
    for (const std::uint32_t *r = s.runs.data(), *end = r + s.runs.size(); r != end && r[0] < n; r += 2) {
      const std::size_t e = std::min<std::size_t>(r[1], n);
      const auto* row = dense.data() + r[0] * K;
      for (std::size_t j = r[0]; j < e; ++j, row += K)
        sum += static_cast<std::uint64_t>(static_cast<std::int64_t>(row[rank[s.text[j]]]));
    }
    return static_cast<std::int64_t>(sum);
  };
  // Whether every correction of m fits in 16 bits: values within +-16383.
  auto small = [](const Matrix<std::int64_t>& m) {
    for (std::int64_t v : m.values())
      if (v < -16383 || v > 16383) return false;
    return true;
  };

  constexpr std::size_t kChunk = 128;
  std::vector<SparseSeq> chunk;
  struct Job {
    const RoseTree<Model>* node;
    std::size_t id;
    std::vector<std::uint32_t> seqs;
  };
  std::vector<Job> jobs;
  if (seqs.size() > UINT32_MAX) fatal("too many sequences to score");
  jobs.push_back({&tree, 0, std::vector<std::uint32_t>(seqs.size())});
  for (std::size_t i = 0; i < seqs.size(); ++i) jobs.back().seqs[i] = static_cast<std::uint32_t>(i);
  std::vector<std::uint32_t> bestKid(seqs.size());
  std::vector<std::int64_t> bestScore(seqs.size());
  // Kids g0..g1 (at most W, of one size, all small) of a job's node against its sequences
  // c0..c1 (in chunk): their corrections side by side in a table, column x residue x kid,
  // so a position costs one load and one vector add for all of them. The table covers a
  // band of columns at a time (it stays small, in the cache); each sequence's lanes sum
  // a band in 32 bits (corrections are within +-32766), then into its 64-bit sums.
  std::vector<std::int16_t> side;
  std::vector<std::uint64_t> sums;
  std::vector<std::size_t> next;  // per sequence, its first run not yet summed
  auto groupScores = [&]<std::size_t W>(Lanes<W>, const Job& job, std::size_t g0, std::size_t g1, std::size_t c0,
                                         std::size_t c1) {
    using Half = typename Lanes<W>::Half;
    using Wide = typename Lanes<W>::Wide;
    constexpr std::size_t kBand = 1024;
    const auto& kids = job.node->kids;
    const std::size_t firstKid = index.nodes[job.id].firstKid, columns = kids[g0].rTreeData.matrix.size();
    sums.assign((c1 - c0) * W, 0);
    next.assign(c1 - c0, 0);
    for (std::size_t c = c0; c < c1; ++c) {
      const std::uint32_t i = job.seqs[c];
      const SparseSeq& s = chunk[c - c0];
      if (!s.text) {
        for (std::size_t k = g0; k < g1; ++k) {
          const std::int64_t sc = sparseScore(index, firstKid + k, kids[k].rTreeData.matrix, s);
          if (k == 0 || bestScore[i] <= sc) bestKid[i] = static_cast<std::uint32_t>(k), bestScore[i] = sc;
        }
        continue;
      }
      const std::size_t n = std::min(s.length, columns);
      for (std::size_t k = g0; k < g1; ++k)
        sums[(c - c0) * W + k - g0] = backgroundPrefix(index, firstKid + k, kids[k].rTreeData.matrix, n);
    }
    for (std::size_t b0 = 0; b0 < columns; b0 += kBand) {
      const std::size_t b1 = std::min(columns, b0 + kBand);
      side.assign((b1 - b0) * K * W, 0);
      for (std::size_t k = g0; k < g1; ++k) {
        const Matrix<std::int64_t>& m = kids[k].rTreeData.matrix;
        const std::uint32_t* off = m.offsets().data();
        const Residue* keys = m.keys().data();
        const std::int64_t* vals = m.values().data();
        std::int16_t* row = side.data() + (k - g0);
        for (std::size_t j = b0; j < b1; ++j, row += K * W) {
          const std::uint64_t vb = valueIn(m, j, bg);
          for (std::size_t r = 0; r < K; ++r) row[r * W] = static_cast<std::int16_t>(kAbsent - vb);
          for (std::uint32_t e = off[j]; e < off[j + 1]; ++e)
            if (keys[e] < 128 && rank[keys[e]] >= 0)
              row[rank[keys[e]] * W] = static_cast<std::int16_t>(static_cast<std::uint64_t>(vals[e]) - vb);
        }
      }
      const std::int16_t* band = side.data();
      for (std::size_t c = c0; c < c1; ++c) {
        const SparseSeq& s = chunk[c - c0];
        if (!s.text) continue;
        const std::size_t n = std::min({s.length, columns, b1});
        Wide acc[W / 4] = {};
        const std::uint32_t *r = s.runs.data() + next[c - c0], *end = s.runs.data() + s.runs.size();
        for (; r != end && r[0] < n; r += 2) {
          const std::size_t e = std::min<std::size_t>(r[1], n);
          for (std::size_t j = std::max<std::size_t>(r[0], b0); j < e; ++j) {
            const std::int16_t* p = band + ((j - b0) * K + static_cast<std::size_t>(rank[s.text[j]])) * W;
            for (std::size_t q = 0; q < W / 4; ++q) {
              Half h;
              std::memcpy(&h, p + 4 * q, sizeof h);
              acc[q] += __builtin_convertvector(h, Wide);
            }
          }
          if (r[1] > n) break;  // the run goes on into the next band
        }
        next[c - c0] = static_cast<std::size_t>(r - s.runs.data());
        for (std::size_t l = 0; l < W; ++l) sums[(c - c0) * W + l] += static_cast<std::uint64_t>(std::int64_t{acc[l / 4][l % 4]});
      }
    }
    for (std::size_t c = c0; c < c1; ++c) {
      const std::uint32_t i = job.seqs[c];
      if (!chunk[c - c0].text) continue;
      for (std::size_t k = g0; k < g1; ++k) {
        const std::int64_t sc = static_cast<std::int64_t>(sums[(c - c0) * W + k - g0]);
        if (k == 0 || bestScore[i] <= sc) bestKid[i] = static_cast<std::uint32_t>(k), bestScore[i] = sc;
      }
    }
  };

  while (!jobs.empty()) {
    Job job = std::move(jobs.back());
    jobs.pop_back();
    const auto& kids = job.node->kids;
    if (kids.empty()) {
      for (std::uint32_t i : job.seqs) out[i] = {&job.node->rTreeData.name, bestScore[i]};
      continue;
    }
    const std::size_t firstKid = index.nodes[job.id].firstKid;
    // A lone inner kid wins without being scored: its own kids' scores replace its score.
    if (kids.size() == 1 && !kids[0].kids.empty()) {
      jobs.push_back({&kids[0], firstKid, std::move(job.seqs)});
      continue;
    }
    std::vector<std::uint8_t> smallKid(kids.size());
    bool together = kids.size() > 1 && K > 0;  // whether all kids fit one side-by-side table
    for (std::size_t k = 0; k < kids.size(); ++k) {
      smallKid[k] = small(kids[k].rTreeData.matrix);
      together = together && smallKid[k] && kids[k].rTreeData.matrix.size() == kids[0].rTreeData.matrix.size();
    }
    for (std::size_t c0 = 0; c0 < job.seqs.size(); c0 += kChunk) {
      const std::size_t c1 = std::min(job.seqs.size(), c0 + kChunk);
      chunk.resize(c1 - c0);
      // A position costs a search of a few entries in its column, or after spreading (about
      // columns x K stores) one load.
      std::size_t differing = 0;
      for (std::size_t c = c0; c < c1; ++c) {
        chunk[c - c0] = sparseSeq(seqs[job.seqs[c]], bg, index.maxColumns);
        if (chunk[c - c0].text) differing += chunk[c - c0].differing;
      }
      if (together && differing * 2 >= kids[0].rTreeData.matrix.size() * K) {
        for (std::size_t g0 = 0; g0 < kids.size(); g0 += 8) {
          const std::size_t g1 = std::min(kids.size(), g0 + 8);
          if (g1 - g0 <= 4) groupScores(Lanes<4>{}, job, g0, g1, c0, c1);
          else groupScores(Lanes<8>{}, job, g0, g1, c0, c1);
        }
        continue;
      }
      for (std::uint32_t k = 0; k < kids.size(); ++k) {
        const Matrix<std::int64_t>& m = kids[k].rTreeData.matrix;
        const bool useDense = K > 0 && differing * 2 >= m.size() * K;
        if (useDense) {
          if (smallKid[k]) spread(m, dense16);
          else spread(m, dense64);
        }
        for (std::size_t c = c0; c < c1; ++c) {
          const std::uint32_t i = job.seqs[c];
          const SparseSeq& s = chunk[c - c0];
          std::int64_t sc = !useDense || !s.text ? sparseScore(index, firstKid + k, m, s)
                            : smallKid[k]        ? denseScore(firstKid + k, m, s, dense16)
                                                 : denseScore(firstKid + k, m, s, dense64);
          if (k == 0 || bestScore[i] <= sc) bestKid[i] = k, bestScore[i] = sc;
        }
      }
    }
    std::vector<std::vector<std::uint32_t>> groups(kids.size());
    for (std::uint32_t i : job.seqs) groups[bestKid[i]].push_back(i);
    for (std::uint32_t k = 0; k < kids.size(); ++k)
      if (!groups[k].empty()) jobs.push_back({&kids[k], firstKid + k, std::move(groups[k])});
  }
  return out;
}

}  // namespace quorix
