// Model: records, model file, building, scoring, alphabets.
//
// Contents:
//   1. The sequence table and the plain building steps
//   2. Frequencies and scores
//   3. Counting residues per column (the builders' fast core)
//   4. The builders
//   5. Operations neither program calls
//   6. Scoring and descent
//   7. Alphabets and IUPAC codes
//   8. Text forms and the model file
#include "Model.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "TextIO.h"

namespace quorix {

// =======================================================================================
// 1. The sequence table and the plain building steps

std::vector<WeightedPair> unweightedPairs(std::span<const OtuSeqPair> pairs) {
  std::vector<WeightedPair> out;
  out.reserve(pairs.size());
  for (const auto& p : pairs) out.push_back({p.first, p.second, 1});
  return out;
}

SeqTable pairs2AlnMap(std::span<const WeightedPair> pairs) {
  SeqTable table;
  // Appended in input order, reversed at the end: the OTU's last pair comes first.
  for (const auto& p : pairs) {
    if (p.count <= 0) continue;
    auto it = table.find(p.otu);
    if (it == table.end()) it = table.emplace(std::string(p.otu), SeqList{}).first;
    it->second.push_back({p.seq, p.count});
  }
  for (auto& [name, seqs] : table) std::reverse(seqs.begin(), seqs.end());
  return table;
}

NamedSeqs seqLookup(const SeqTable& table, const std::string& name) {
  auto it = table.find(name);
  return {name, it == table.end() ? SeqList{} : it->second};
}

std::vector<std::string_view> expandSeqList(const SeqList& seqs) {
  std::vector<std::string_view> out;
  for (const auto& s : seqs)
    for (std::int64_t i = 0; i < s.count; ++i) out.push_back(s.seq);
  return out;
}

Column<float> col2tightDistribution(float, std::span<const Residue> column) {
  const float d = 1.0f / static_cast<float>(column.size());
  Column<float> c;
  for (Residue r : column) c.insertWith([](float nv, float old) { return nv + old; }, r, d);
  return c;
}

namespace {

std::vector<Residue> decode(std::string_view s) {
  std::vector<Residue> out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) out.push_back(utf8::next(s, pos));
  return out;
}

// Column j of the transposition: the j-th character of every sequence that reaches it.
template <class F>
Matrix<float> transposeColumns(const std::vector<std::string_view>& seqs, F&& columnDistribution) {
  std::vector<std::vector<Residue>> decoded;
  decoded.reserve(seqs.size());
  std::size_t cols = 0;
  for (auto s : seqs) {
    decoded.push_back(decode(s));
    cols = std::max(cols, decoded.back().size());
  }
  Matrix<float> m;
  std::vector<Residue> column;
  for (std::size_t j = 0; j < cols; ++j) {
    column.clear();
    for (const auto& d : decoded)
      if (j < d.size()) column.push_back(d[j]);
    m.appendColumn(columnDistribution(std::span<const Residue>(column)));
  }
  return m;
}

}  // namespace

Matrix<float> tightRawProbMatrix(float smallProb, const std::vector<std::string_view>& seqs) {
  return transposeColumns(seqs, [&](std::span<const Residue> c) { return col2tightDistribution(smallProb, c); });
}

RoseTree<NamedSeqs> mergeR(const RoseTree<NamedSeqs>& tree) {
  // Inner nodes keep their own label and take their children's sequences in child order.
  return rebuildUp<NamedSeqs>(tree, [](const NamedSeqs& own, const std::vector<RoseTree<NamedSeqs>>& kids) {
    if (kids.empty()) return own;
    NamedSeqs payload;
    payload.first = own.first;
    for (const auto& k : kids)
      payload.second.insert(payload.second.end(), k.rTreeData.second.begin(), k.rTreeData.second.end());
    return payload;
  });
}

RoseTree<RawModel> mergeBalancedR(const RoseTree<RawModel>& tree) {
  // Inner nodes become the unnamed average of their children's frequency matrices.
  return rebuildUp<RawModel>(tree, [](const RawModel& own, const std::vector<RoseTree<RawModel>>& kids) {
    if (kids.empty()) return own;
    std::vector<Matrix<float>> ms;
    for (const auto& k : kids) ms.push_back(k.rTreeData.rawMatrix);
    RawModel payload;
    payload.rawMatrix = averageRPD(ms);
    return payload;
  });
}

// =======================================================================================
// 2. Frequencies and scores

// Within one binade [B, 2B) of v, fl(v + d) = v + d rounded to the binade's ulp u, so the
// increment depends on d and at most on the parity of v / u (a tie at u / 2 rounds to even).
// After one step inside the binade v / u is even whatever it was, so from the second step on
// the increment is constant: once two steps have stayed in the binade, the sum can jump
// ahead by whole increments while v + d stays below 2B, and only the steps near the binade's
// end are taken one by one. The cost is a few steps per binade instead of k additions.
float repeatedSum(float d, std::int64_t k) {
  auto binade = [](float x) { return std::bit_cast<std::uint32_t>(x) >> 23; };
  float v = d, prev = 0.0f;
  int inBinade = 0;  // steps taken since v entered its binade
  for (std::int64_t left = k - 1; left > 0;) {
    if (inBinade >= 2) {
      const float delta = v - prev;  // exact (Sterbenz)
      const float top = std::bit_cast<float>((binade(v) + 1) << 23);  // 2B
      const double room = (static_cast<double>(top) - v) - d;         // exact in double
      const double fit = std::floor(room / delta) - 2.0;  // steps whose exact sum stays below 2B, with margin
      if (fit >= 1.0) {
        const std::int64_t m = std::min(left, static_cast<std::int64_t>(fit));
        v = static_cast<float>(static_cast<double>(v) + static_cast<double>(m) * delta);  // exact: a multiple of u below 2B
        left -= m;
        inBinade = 0;  // take real steps again up to the binade's end
        continue;
      }
    }
    const float next = d + v;
    if (next == v) break;  // d no longer moves v: every further sum is v again
    inBinade = binade(next) == binade(v) ? inBinade + 1 : 0;
    prev = v;
    v = next;
    --left;
  }
  return v;
}

namespace {

// logf(10) taken from the library at run time, like every other logarithm here.
float ln10() {
  static const float b = [] {
    volatile float ten = 10.0f;
    return std::log(static_cast<float>(ten));
  }();
  return b;
}

// Rounds half to even without consulting the rounding mode. Values outside the int64
// range (and NaN) give INT64_MIN, as the hardware conversion does.
std::int64_t roundHalfEven(float v) {
  if (!(std::fabs(v) < 9.2233720e18f)) return std::numeric_limits<std::int64_t>::min();
  float f = std::floor(v);
  float frac = v - f;  // exact: the fractional bits of v
  if (frac > 0.5f || (frac == 0.5f && std::fmod(f, 2.0f) != 0.0f)) f += 1.0f;
  return static_cast<std::int64_t>(f);
}

}  // namespace

std::int64_t frequencyScore(float p, std::int64_t scale) {
  float a = std::log(p);
  float q = a / ln10();
  float v = q * static_cast<float>(scale);
  return roundHalfEven(v);
}

Model rawModel2Model(float, std::int64_t scale, const RawModel& raw) {
  return Model{raw.otuName, raw.rawMatrix.map([scale](float p) { return frequencyScore(p, scale); })};
}

// =======================================================================================
// 3. Counting residues per column
//
// A set of sequences is summarised per column by n (how many sequences reach it) and the
// count k of every residue there. Residues are ranked over the alphabet of the training
// set, ascending by code point, so a rank order is a residue order. The accumulator keeps
// a dense cols x K table of counts with a presence bitmap per column; when that table would
// be too large (a training set with very many distinct characters) it falls back to small
// per-column lists.

namespace {

class ResidueIndex {
 public:
  // The residues of every sequence in the table, and the longest length.
  explicit ResidueIndex(const SeqTable& table) {
    std::array<bool, 128> seen{};
    std::vector<Residue> wide;
    for (const auto& [name, seqs] : table) {
      for (const auto& s : seqs) {
        std::size_t len = 0;
        if (utf8::isAscii(s.seq)) {
          for (unsigned char c : s.seq) seen[c] = true;
          len = s.seq.size();
        } else {
          for (std::size_t pos = 0; pos < s.seq.size(); ++len) {
            Residue r = utf8::next(s.seq, pos);
            if (r < 128) seen[r] = true;
            else wide.push_back(r);
          }
        }
        maxLength_ = std::max(maxLength_, len);
      }
    }
    for (Residue r = 0; r < 128; ++r)
      if (seen[r]) residues_.push_back(r);
    std::sort(wide.begin(), wide.end());
    wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
    residues_.insert(residues_.end(), wide.begin(), wide.end());
    ascii_.fill(-1);
    for (std::size_t i = 0; i < residues_.size() && residues_[i] < 128; ++i)
      ascii_[residues_[i]] = static_cast<std::int32_t>(i);
  }

  std::size_t size() const { return residues_.size(); }
  std::size_t maxLength() const { return maxLength_; }
  Residue residue(std::uint32_t rank) const { return residues_[rank]; }
  std::uint32_t asciiRank(unsigned char c) const { return static_cast<std::uint32_t>(ascii_[c]); }
  std::uint32_t rank(Residue r) const {
    if (r < 128) return static_cast<std::uint32_t>(ascii_[r]);
    return static_cast<std::uint32_t>(std::lower_bound(residues_.begin(), residues_.end(), r) - residues_.begin());
  }

 private:
  std::vector<Residue> residues_;
  std::array<std::int32_t, 128> ascii_{};
  std::size_t maxLength_ = 0;
};

// Per-column counts of a set of sequences, compressed: ranks ascending within a column.
struct Counts {
  std::vector<std::uint32_t> offsets{0};
  std::vector<std::uint32_t> ranks;
  std::vector<std::int64_t> counts;
  std::vector<std::int64_t> n;  // per column; the number of columns is n.size()
};

class Accumulator {
 public:
  // Cells of the dense table above which the per-column lists are used instead.
  static constexpr std::size_t kDenseLimit = std::size_t{1} << 22;

  Accumulator(const ResidueIndex& index, std::size_t columns)
      : index_(index), k_(index.size()), words_((index.size() + 63) / 64), cols_(columns), n_(columns, 0) {
    dense_ = k_ * cols_ <= kDenseLimit;
    if (dense_) {
      cells_.assign(k_ * cols_, 0);
      present_.assign(words_ * cols_, 0);
    } else {
      lists_.resize(cols_);
    }
  }

  void addSequence(std::string_view s, std::int64_t c) {
    if (utf8::isAscii(s)) {
      const std::size_t len = s.size();
      used_ = std::max(used_, len);
      for (std::size_t j = 0; j < len; ++j) add(j, index_.asciiRank(static_cast<unsigned char>(s[j])), c);
    } else {
      std::size_t j = 0;
      for (std::size_t pos = 0; pos < s.size(); ++j) add(j, index_.rank(utf8::next(s, pos)), c);
      used_ = std::max(used_, j);
    }
  }

  void addCounts(const Counts& src) {
    used_ = std::max(used_, src.n.size());
    for (std::size_t j = 0; j < src.n.size(); ++j) {
      n_[j] += src.n[j];
      for (std::uint32_t e = src.offsets[j]; e < src.offsets[j + 1]; ++e) addEntry(j, src.ranks[e], src.counts[e]);
    }
  }

  // The counts gathered so far; the accumulator is empty again afterwards.
  Counts take() {
    Counts out;
    out.offsets.reserve(used_ + 1);
    out.n.assign(n_.begin(), n_.begin() + static_cast<std::ptrdiff_t>(used_));
    std::fill(n_.begin(), n_.begin() + static_cast<std::ptrdiff_t>(used_), 0);
    for (std::size_t j = 0; j < used_; ++j) {
      if (dense_) {
        std::uint64_t* bits = &present_[j * words_];
        std::int64_t* cells = &cells_[j * k_];
        for (std::size_t w = 0; w < words_; ++w) {
          for (std::uint64_t b = bits[w]; b; b &= b - 1) {
            std::uint32_t rank = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b)));
            out.ranks.push_back(rank);
            out.counts.push_back(cells[rank]);
            cells[rank] = 0;
          }
          bits[w] = 0;
        }
      } else {
        auto& l = lists_[j];
        std::sort(l.begin(), l.end());
        for (const auto& [rank, count] : l) {
          out.ranks.push_back(rank);
          out.counts.push_back(count);
        }
        l.clear();
      }
      if (out.ranks.size() > UINT32_MAX) fatal("matrix too large");
      out.offsets.push_back(static_cast<std::uint32_t>(out.ranks.size()));
    }
    used_ = 0;
    return out;
  }

 private:
  void add(std::size_t j, std::uint32_t rank, std::int64_t c) {
    n_[j] += c;
    addEntry(j, rank, c);
  }
  void addEntry(std::size_t j, std::uint32_t rank, std::int64_t c) {
    if (dense_) {
      cells_[j * k_ + rank] += c;
      present_[j * words_ + rank / 64] |= std::uint64_t{1} << (rank % 64);
    } else {
      auto& l = lists_[j];
      auto it = std::find_if(l.begin(), l.end(), [rank](const auto& e) { return e.first == rank; });
      if (it == l.end()) l.emplace_back(rank, c);
      else it->second += c;
    }
  }

  const ResidueIndex& index_;
  std::size_t k_, words_, cols_;
  bool dense_;
  std::vector<std::int64_t> cells_;
  std::vector<std::uint64_t> present_;
  std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> lists_;
  std::vector<std::int64_t> n_;
  std::size_t used_ = 0;
};

// Repeated sums d + (d + ... + d) for one n at a time, with their scores. Columns of one
// node mostly share n (aligned sequences have equal lengths), so a table of the sums for
// the current n is kept and rebuilt when n changes. The table grows only as far as the
// lookups made with this n pay for; a rare large k is summed on its own by repeatedSum.
class FrequencyTable {
 public:
  explicit FrequencyTable(std::int64_t scale) : scale_(scale) {}

  float frequency(std::int64_t n, std::int64_t k) {
    std::size_t i = slot(n, k);
    return i ? sums_[i] : repeatedSum(d_, k);
  }
  std::int64_t score(std::int64_t n, std::int64_t k) {
    std::size_t i = slot(n, k);
    if (!i) return frequencyScore(repeatedSum(d_, k), scale_);
    if (!scored_[i]) {
      scores_[i] = frequencyScore(sums_[i], scale_);
      scored_[i] = 1;
    }
    return scores_[i];
  }

 private:
  // The table index of the k-fold sum for n, or 0 when it is not tabulated. sums_[i] is the
  // i-fold sum; once adding d no longer changes it, the last entry stands for every larger k.
  std::size_t slot(std::int64_t n, std::int64_t k) {
    if (n != n_) {
      n_ = n;
      d_ = 1.0f / static_cast<float>(n);
      sums_.assign({0.0f, d_});
      scores_.assign(2, 0);
      scored_.assign(2, 0);
      stalled_ = false;
      lookups_ = 0;
    }
    ++lookups_;
    const std::size_t want = static_cast<std::size_t>(k);
    if (want >= sums_.size() && !stalled_) {
      if (want > 2 * lookups_ + 64) return 0;
      while (!stalled_ && sums_.size() <= want) {
        float next = d_ + sums_.back();
        if (next == sums_.back()) {
          stalled_ = true;
        } else {
          sums_.push_back(next);
          scores_.push_back(0);
          scored_.push_back(0);
        }
      }
    }
    return std::min(want, sums_.size() - 1);
  }

  std::int64_t scale_;
  std::int64_t n_ = 0;
  float d_ = 0.0f;
  bool stalled_ = false;
  std::size_t lookups_ = 0;
  std::vector<float> sums_;
  std::vector<std::int64_t> scores_;
  std::vector<std::uint8_t> scored_;
};

Matrix<float> countsToFrequencies(const Counts& c, const ResidueIndex& index, FrequencyTable& table) {
  Matrix<float> m;
  m.reserve(c.n.size(), c.ranks.size());
  for (std::size_t j = 0; j < c.n.size(); ++j) {
    for (std::uint32_t e = c.offsets[j]; e < c.offsets[j + 1]; ++e)
      m.pushEntry(index.residue(c.ranks[e]), table.frequency(c.n[j], c.counts[e]));
    m.closeColumn();
  }
  return m;
}

Matrix<std::int64_t> countsToScores(const Counts& c, const ResidueIndex& index, FrequencyTable& table) {
  Matrix<std::int64_t> m;
  m.reserve(c.n.size(), c.ranks.size());
  for (std::size_t j = 0; j < c.n.size(); ++j) {
    for (std::uint32_t e = c.offsets[j]; e < c.offsets[j + 1]; ++e)
      m.pushEntry(index.residue(c.ranks[e]), table.score(c.n[j], c.counts[e]));
    m.closeColumn();
  }
  return m;
}

Counts countSeqs(const SeqList& seqs, Accumulator& acc) {
  for (const auto& s : seqs)
    if (s.count > 0) acc.addSequence(s.seq, s.count);
  return acc.take();
}

// averageRPD of the children's frequency matrices without copying them: per column, the
// children from the last to the first, acc = child / m + acc (a residue in one side only
// keeps its value).
Matrix<float> averageChildren(const std::vector<Matrix<float>>& ms) {
  const float m = static_cast<float>(ms.size());
  std::size_t cols = ms[0].size();
  std::size_t entries = 0;
  for (const auto& x : ms) {
    cols = std::min(cols, x.size());
    entries = std::max(entries, x.entryCount());
  }
  Matrix<float> out;
  out.reserve(cols, entries);
  std::vector<std::pair<Residue, float>> acc, next;
  for (std::size_t j = 0; j < cols; ++j) {
    acc.clear();
    ColumnView<float> last = ms.back()[j];
    for (std::size_t i = 0; i < last.size(); ++i) acc.emplace_back(last.key(i), last.value(i) / m);
    for (std::size_t c = ms.size() - 1; c-- > 0;) {
      ColumnView<float> col = ms[c][j];
      next.clear();
      std::size_t a = 0, b = 0;
      while (a < col.size() || b < acc.size()) {
        if (b == acc.size() || (a < col.size() && col.key(a) < acc[b].first)) {
          next.emplace_back(col.key(a), col.value(a) / m);
          ++a;
        } else if (a == col.size() || acc[b].first < col.key(a)) {
          next.push_back(acc[b++]);
        } else {
          next.emplace_back(col.key(a), col.value(a) / m + acc[b].second);
          ++a, ++b;
        }
      }
      std::swap(acc, next);
    }
    for (const auto& [r, v] : acc) out.pushEntry(r, v);
    out.closeColumn();
  }
  return out;
}

const SeqList kNoSeqs;

const SeqList& entryOf(const SeqTable& table, const std::string& name) {
  auto it = table.find(name);
  return it == table.end() ? kNoSeqs : it->second;
}

}  // namespace

RawModel pair2RawModel(float, const NamedSeqs& node) {
  SeqTable one{{node.first, node.second}};
  ResidueIndex index(one);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(1);
  return RawModel{node.first, countsToFrequencies(countSeqs(node.second, acc), index, table)};
}

Model pair2tightModel(float, std::int64_t scale, const NamedSeqs& node) {
  SeqTable one{{node.first, node.second}};
  ResidueIndex index(one);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(scale);
  return Model{node.first, countsToScores(countSeqs(node.second, acc), index, table)};
}

// =======================================================================================
// 4. The builders
//
// Both walk the tree in post-order on an explicit stack (trees may be deep), and build the
// model tree bottom-up: a finished node hands its subtree, and what its parent needs of it
// (frequencies or counts), to the frame below it.

namespace {

RoseTree<Model> balancedFromTable(std::int64_t scale, const SeqTable& seqTable, const RoseTree<std::string>& tree) {
  ResidueIndex index(seqTable);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(scale);
  struct Frame {
    explicit Frame(const RoseTree<std::string>* n) : node(n) {}
    const RoseTree<std::string>* node;
    std::size_t next = 0;
    std::vector<RoseTree<Model>> kids;
    std::vector<Matrix<float>> raws;
  };
  std::vector<Frame> stack;
  stack.emplace_back(&tree);
  RoseTree<Model> result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->kids.size()) {
      const RoseTree<std::string>* child = &f.node->kids[f.next++];
      stack.emplace_back(child);
      continue;
    }
    Matrix<float> raw;
    Model model;
    if (f.node->kids.empty()) {
      Counts c = countSeqs(entryOf(seqTable, f.node->rTreeData), acc);
      raw = countsToFrequencies(c, index, table);
      model = Model{f.node->rTreeData, countsToScores(c, index, table)};
    } else {
      raw = averageChildren(f.raws);
      f.raws.clear();
      model = rawModel2Model(0.0f, scale, RawModel{"", raw});
    }
    RoseTree<Model> t(std::move(model), std::move(f.kids));
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(t);
    } else {
      stack.back().kids.push_back(std::move(t));
      stack.back().raws.push_back(std::move(raw));
    }
  }
  return result;
}

RoseTree<Model> tightFromTable(std::int64_t scale, const SeqTable& seqTable, const RoseTree<std::string>& tree) {
  ResidueIndex index(seqTable);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(scale);
  struct Frame {
    explicit Frame(const RoseTree<std::string>* n) : node(n) {}
    const RoseTree<std::string>* node;
    std::size_t next = 0;
    std::vector<RoseTree<Model>> kids;
    std::vector<Counts> counts;
  };
  std::vector<Frame> stack;
  stack.emplace_back(&tree);
  RoseTree<Model> result;
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next < f.node->kids.size()) {
      const RoseTree<std::string>* child = &f.node->kids[f.next++];
      stack.emplace_back(child);
      continue;
    }
    Counts c;
    if (f.node->kids.empty()) {
      c = countSeqs(entryOf(seqTable, f.node->rTreeData), acc);
    } else if (f.counts.size() == 1) {
      c = std::move(f.counts[0]);
    } else {
      for (const auto& k : f.counts) acc.addCounts(k);
      c = acc.take();
    }
    f.counts.clear();
    Model model{f.node->rTreeData, countsToScores(c, index, table)};
    RoseTree<Model> t(std::move(model), std::move(f.kids));
    stack.pop_back();
    if (stack.empty()) {
      result = std::move(t);
    } else {
      stack.back().kids.push_back(std::move(t));
      stack.back().counts.push_back(std::move(c));
    }
  }
  return result;
}

}  // namespace

RoseTree<Model> balancedModelRTree(float, std::int64_t scale, std::span<const WeightedPair> pairs,
                                   const RoseTree<std::string>& tree) {
  return balancedFromTable(scale, pairs2AlnMap(pairs), tree);
}

RoseTree<Model> balancedModelRTree(float smallProb, std::int64_t scale, std::span<const OtuSeqPair> pairs,
                                   const RoseTree<std::string>& tree) {
  return balancedModelRTree(smallProb, scale, unweightedPairs(pairs), tree);
}

RoseTree<Model> pairs2tightModelRTree(float, std::int64_t scale, std::span<const WeightedPair> pairs,
                                      const RoseTree<std::string>& tree) {
  return tightFromTable(scale, pairs2AlnMap(pairs), tree);
}

RoseTree<Model> pairs2tightModelRTree(float smallProb, std::int64_t scale, std::span<const OtuSeqPair> pairs,
                                      const RoseTree<std::string>& tree) {
  return pairs2tightModelRTree(smallProb, scale, unweightedPairs(pairs), tree);
}

// =======================================================================================
// 5. Operations neither program calls

Column<float> col2distribution(const Alphabet& alphabet, float smallProb, std::span<const Residue> column) {
  Column<float> c;
  if (!column.empty()) c = col2tightDistribution(smallProb, column);
  for (Residue r : alphabet)
    if (!c.find(r)) c.insert(r, smallProb);
  return c;
}

Matrix<float> rawProbMatrix(const Alphabet& alphabet, float smallProb, const std::vector<std::string_view>& seqs) {
  return transposeColumns(seqs,
                          [&](std::span<const Residue> c) { return col2distribution(alphabet, smallProb, c); });
}

std::string pair2fasta(std::string_view header, std::string_view sequence) {
  std::string s;
  s.reserve(header.size() + sequence.size() + 3);
  s.push_back('>');
  s.append(header);
  s.push_back('\n');
  for (char c : sequence)
    if (c != '-') s.push_back(c);
  s.push_back('\n');
  return s;
}

SeqList tailUnlessSingle(SeqList xs) {
  std::int64_t length = 0;
  for (const auto& s : xs) length += std::max<std::int64_t>(s.count, 0);
  if (length < 2) return xs;
  // Drop one occurrence of the first sequence.
  auto first = std::find_if(xs.begin(), xs.end(), [](const CountedSeq& s) { return s.count > 0; });
  if (--first->count == 0) xs.erase(first);
  return xs;
}

std::pair<RoseTree<Model>, std::string> pairs2Leave1Out(float, std::int64_t scale,
                                                        std::span<const WeightedPair> pairs,
                                                        const RoseTree<std::string>& tree) {
  SeqTable table = pairs2AlnMap(pairs);
  std::string fasta;
  for (auto& [name, seqs] : table) {
    fasta += pair2fasta(name, seqs.front().seq);
    seqs = tailUnlessSingle(std::move(seqs));
  }
  return {tightFromTable(scale, table, tree), std::move(fasta)};
}

// =======================================================================================
// 6. Scoring and descent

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

namespace {

// The descent with a given matrix score: at every inner node the child with the greatest
// score, the later one on ties (best so far <= next replaces it). The leaf's score is the
// one it won with (a leaf root is scored on its own).
template <class Score>
std::pair<const RoseTree<Model>*, std::int64_t> descendTo(const RoseTree<Model>& tree, Score&& score) {
  const RoseTree<Model>* node = &tree;
  if (node->kids.empty()) return {node, score(node->rTreeData.matrix)};
  std::int64_t bestScore = 0;
  while (!node->kids.empty()) {
    const RoseTree<Model>* best = nullptr;
    for (const auto& k : node->kids) {
      std::int64_t s = score(k.rTreeData.matrix);
      if (!best || bestScore <= s) best = &k, bestScore = s;
    }
    node = best;
  }
  return {node, bestScore};
}

template <class Score>
std::pair<std::string, std::int64_t> descend(const RoseTree<Model>& tree, Score&& score) {
  auto [leaf, s] = descendTo(tree, score);
  return {leaf->rTreeData.name, s};
}

}  // namespace

std::pair<std::string, std::int64_t> tightModelRTreeScore(const RoseTree<Model>& tree, std::string_view seq) {
  const bool ascii = utf8::isAscii(seq);
  return descend(tree, [&](const Matrix<std::int64_t>& m) {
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

// findRuns for ASCII text and an ASCII background, 8 bytes at a time where all of them
// are the background (most of an aligned sequence).
void findAsciiRuns(const unsigned char* text, std::size_t n, unsigned char bg, SparseSeq& s) {
  const std::uint64_t all = 0x0101010101010101ull * bg;
  std::size_t j = 0;
  while (j < n) {
    if (j + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, text + j, 8);
      if (w == all) {
        j += 8;
        continue;
      }
      j += static_cast<std::size_t>(std::countr_zero(w ^ all)) / 8;  // the first other byte
    } else if (text[j] == bg) {
      ++j;
      continue;
    }
    const std::size_t b = j;
    while (j < n && text[j] != bg) ++j;
    s.runs.push_back(static_cast<std::uint32_t>(b));
    s.runs.push_back(static_cast<std::uint32_t>(j));
    s.differing += j - b;
  }
}

// utf8::isAscii, 8 bytes at a time.
bool asciiText(std::string_view seq) {
  std::uint64_t any = 0;
  std::size_t j = 0;
  for (; j + 8 <= seq.size(); j += 8) {
    std::uint64_t w;
    std::memcpy(&w, seq.data() + j, 8);
    any |= w;
  }
  for (; j < seq.size(); ++j) any |= static_cast<unsigned char>(seq[j]);
  return (any & 0x8080808080808080ull) == 0;
}

// Needs maxColumns <= UINT32_MAX (positions are kept in 32 bits).
SparseSeq sparseSeq(std::string_view seq, Residue bg, std::size_t maxColumns) {
  SparseSeq s;
  if (asciiText(seq)) {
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

// The scores of all kids of node (side by side in the index) into sums.
void sideBySideScores(const DescentIndex& index, std::size_t node, const RoseTree<Model>& t, const SparseSeq& s,
                      std::vector<std::uint64_t>& sums) {
  const DescentIndex::Node& nd = index.nodes[node];
  const std::size_t kids = t.kids.size(), n = std::min(s.length, nd.columns);
  sums.resize(kids);
  for (std::size_t i = 0; i < kids; ++i)
    sums[i] = backgroundPrefix(index, nd.firstKid + i, t.kids[i].rTreeData.matrix, n);
  const std::uint8_t* bytes = index.kidColumns.data() + nd.bytes;
  const std::uint32_t* starts = index.columnStarts.data() + nd.starts;
  std::uint64_t* sum = sums.data();
  // The positions' records lie far apart and mostly outside the cache: ask for all of
  // them first (a loop without branches on loaded data, so the loads overlap), then read.
  // (Written out here: through a callback the compiler would take the loop for one
  // without effects and drop it.)
  for (const std::uint32_t *r = s.runs.data(), *end = r + s.runs.size(); r != end && r[0] < n; r += 2)
    for (std::size_t j = r[0], e = std::min<std::size_t>(r[1], n); j < e; ++j) __builtin_prefetch(bytes + starts[j]);
  forDiffering(s, n, [&](std::size_t j, Residue r) {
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
  });
}

// Whether matrix m can be copied side by side: ASCII residues and values within +-16383,
// so that every correction fits in 16 bits.
bool sideBySideFits(const Matrix<std::int64_t>& m) {
  for (Residue k : m.keys())
    if (k >= 128) return false;
  for (std::int64_t v : m.values())
    if (v < -16383 || v > 16383) return false;
  return true;
}

// Per column, the residues other than bg in that column of any of the kids, as 128-bit
// sets (kid by kid, so that each matrix is read in order).
void kidResidues(const RoseTree<Model>& node, std::size_t columns, Residue bg,
                 std::vector<std::array<std::uint64_t, 2>>& sets) {
  sets.assign(columns, {});
  for (const auto& kid : node.kids) {
    const Matrix<std::int64_t>& km = kid.rTreeData.matrix;
    const std::uint32_t* off = km.offsets().data();
    const Residue* keys = km.keys().data();
    for (std::size_t j = 0; j < columns; ++j)
      for (std::uint32_t x = off[j], e = off[j + 1]; x < e; ++x)
        if (keys[x] != bg) sets[j][keys[x] / 64] |= std::uint64_t{1} << (keys[x] % 64);
  }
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
  std::vector<std::uint8_t> fits(sideBySide && bg < 128 ? order.size() : 0);
  for (std::size_t i = 0; i < fits.size(); ++i) fits[i] = sideBySideFits(order[i]->rTreeData.matrix);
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
    if (fits.empty() || node.kids.empty()) continue;
    n.columns = node.kids[0].rTreeData.matrix.size();
    bool ok = true;
    for (std::size_t k = 0; k < node.kids.size() && ok; ++k)
      ok = fits[n.firstKid + k] && node.kids[k].rTreeData.matrix.size() == n.columns;
    if (!ok) continue;
    std::size_t bytes = 0, inPlace = 0;
    kidResidues(node, n.columns, bg, sets);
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
  fits = {};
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
        std::uint64_t vb = kAbsent;
        for (std::uint32_t x = b; x < e; ++x)
          if (km.keys()[x] == bg) vb = static_cast<std::uint64_t>(km.values()[x]);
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
  while (!node->kids.empty()) {
    const DescentIndex::Node& nd = index.nodes[id];
    if (nd.sideBySide) {
      sideBySideScores(index, id, *node, s, sums);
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
      auto [leaf, score] = descendTo(tree, [&](const Matrix<std::int64_t>& m) {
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
      std::uint64_t vb = kAbsent;
      for (std::uint32_t e = off[j]; e < off[j + 1]; ++e)
        if (keys[e] == bg) vb = static_cast<std::uint64_t>(vals[e]);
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
  while (!jobs.empty()) {
    Job job = std::move(jobs.back());
    jobs.pop_back();
    const auto& kids = job.node->kids;
    if (kids.empty()) {
      for (std::uint32_t i : job.seqs) out[i] = {&job.node->rTreeData.name, bestScore[i]};
      continue;
    }
    const std::size_t firstKid = index.nodes[job.id].firstKid;
    std::vector<std::uint8_t> smallKid(kids.size());
    for (std::size_t k = 0; k < kids.size(); ++k) smallKid[k] = small(kids[k].rTreeData.matrix);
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

std::pair<std::string, std::int64_t> modelRTreeScore(const RoseTree<Model>& tree, std::string_view seq) {
  return descend(tree, [&](const Matrix<std::int64_t>& m) { return matrixScoreLog(m, seq); });
}

std::int64_t matrixScoreLogMask(const Matrix<std::int64_t>& matrix, const std::vector<bool>& mask,
                                std::string_view seq) {
  std::uint64_t sum = 0;
  std::size_t pos = 0;
  const std::size_t n = std::min(matrix.size(), mask.size());
  for (std::size_t j = 0; j < n && pos < seq.size(); ++j) {
    Residue r = utf8::next(seq, pos);
    if (mask[j]) sum += static_cast<std::uint64_t>(matrix[j].at(r));
  }
  return static_cast<std::int64_t>(sum);
}

std::pair<std::string, std::int64_t> modelRTreeScoreMask(const RoseTree<Model>& tree, const std::vector<bool>& mask,
                                                         std::string_view seq) {
  return descend(tree, [&](const Matrix<std::int64_t>& m) { return matrixScoreLogMask(m, mask, seq); });
}

std::string dumpMatrix(const Matrix<std::int64_t>& matrix) {
  std::string s;
  for (std::size_t j = 0; j < matrix.size(); ++j) {
    if (j) s.push_back('\n');
    s.push_back('[');
    ColumnView<std::int64_t> c = matrix[j];
    for (std::size_t i = 0; i < c.size(); ++i) {
      if (i) s.push_back(',');
      s += std::to_string(c.value(i));
    }
    s.push_back(']');
  }
  return s;
}

// =======================================================================================
// 7. Alphabets and IUPAC codes

namespace {

Alphabet makeAlphabet(std::string_view letters) {
  Alphabet a(letters.begin(), letters.end());
  std::sort(a.begin(), a.end());
  a.erase(std::unique(a.begin(), a.end()), a.end());
  return a;
}

}  // namespace

const Alphabet amino_acids = makeAlphabet("ACDEFGHIKLMNPQRSTVWY-");
const Alphabet nucleotides = makeAlphabet("ATGCMRWSYKVHDBN-");
const Alphabet strict_nt = makeAlphabet("ATGC-");

const std::vector<std::pair<Residue, std::string_view>> ambig2unambig = {
    {U'B', "CGT"}, {U'D', "AGT"}, {U'H', "ACT"}, {U'K', "GT"}, {U'M', "AC"}, {U'N', "ACGT"},
    {U'R', "AG"},  {U'S', "CG"},  {U'V', "ACG"}, {U'W', "AT"}, {U'Y', "CT"},
};

const Alphabet& mol2set(Molecule m) {
  switch (m) {
    case Molecule::AminoAcid:
      return amino_acids;
    case Molecule::Nucleotide:
      return strict_nt;
    case Molecule::IUPACNucleotide:
      break;
  }
  return nucleotides;
}

const std::string_view* ambiguityBases(Residue c) {
  auto it = std::lower_bound(ambig2unambig.begin(), ambig2unambig.end(), c,
                             [](const auto& e, Residue r) { return e.first < r; });
  return (it != ambig2unambig.end() && it->first == c) ? &it->second : nullptr;
}

std::vector<WeightedResidue> handleIUPAC(const std::vector<WeightedResidue>& residues) {
  std::vector<WeightedResidue> out;
  for (const auto& [c, w] : residues) {
    const std::string_view* bases = ambiguityBases(c);
    if (!bases) {
      out.emplace_back(c, w);
      continue;
    }
    const float share = w / static_cast<float>(bases->size());
    for (char b : *bases) out.emplace_back(static_cast<Residue>(b), share);
  }
  return out;
}

// =======================================================================================
// 8. Text forms and the model file

namespace {

constexpr const char* kNoParse = "Prelude.read: no parse";

// The next unread byte after ASCII whitespace, pulling input as needed; -1 at the end.
int peekByte(Reader& r) {
  for (;;) {
    while (r.window().empty())
      if (!r.more()) return -1;
    const unsigned char b = static_cast<unsigned char>(r.window()[0]);
    if (b != ' ' && (b < 9 || b > 13)) return b;
    r.advance(1);
  }
}

// A model in the trainer's form takes about as many bytes in memory as its file has (an
// entry of 12 bytes is written in 8 to 12). Faulting that memory in page by page costs more
// than reading the file, so the heap is grown for it in one step once the first columns in
// that form are read, and advised to use huge pages where the system offers them; the
// matrices are then allocated from that part. (Text in other forms is read with many small
// allocations, for which huge pages only cost memory.) Only the allocator's tuning changes:
// the heap keeps what it grew (no trimming below the model's size) and serves blocks up to
// 32 MiB itself.
void growHeapFor(std::size_t bytes) {
#if defined(__GLIBC__)
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (bytes < 4 * kHuge) return;
  const int pad = static_cast<int>(std::min<std::size_t>(bytes, INT_MAX / 2));
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 2 * pad);
  mallopt(M_TOP_PAD, pad);
  auto* const lo = static_cast<char*>(sbrk(0));
  void* volatile p = std::malloc(mallinfo2().keepcost + 64);  // beyond the top: the heap grows by pad
  std::free(p);
  mallopt(M_TOP_PAD, 128 << 10);  // the default again
  auto* const hi = static_cast<char*>(sbrk(0));
  if (lo == reinterpret_cast<char*>(-1) || hi == reinterpret_cast<char*>(-1)) return;
  const std::uintptr_t a = (reinterpret_cast<std::uintptr_t>(lo) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(hi) & ~(kHuge - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

// The heap growth still to be made for the model file being loaded (its size), or 0.
thread_local std::size_t pendingHeapGrowth = 0;

// The columns of one matrix as the fast scan finds them, in the matrix's flat form; kept
// from matrix to matrix so that its arrays are allocated once, and moved into the matrix
// in one piece at exact size.
struct ColumnScratch {
  // A column in the trainer's form has at most one entry per printable ASCII character
  // other than backslash and apostrophe.
  static constexpr std::size_t kMaxEntries = 93;
  std::vector<std::uint32_t> ends;
  std::vector<Residue> keys;
  std::vector<std::int64_t> vals;
  std::size_t columns = 0;
  std::size_t entries = 0;
  std::size_t base = 0;  // entries of the matrix before the scratch's columns

  // Room for one more column of the trainer's form after the given counts.
  void grow(std::size_t cols, std::size_t ents) {
    if (cols == ends.size()) ends.resize(std::max<std::size_t>(4096, 2 * ends.size()));
    if (ents + kMaxEntries > keys.size()) {
      const std::size_t n = std::max<std::size_t>(8192, 2 * keys.size());
      keys.resize(n);
      vals.resize(n);
    }
  }
  // Starts gathering columns that follow those of m.
  void start(const Matrix<std::int64_t>& m) {
    columns = entries = 0;
    base = m.entryCount();
  }
  // Appends the columns gathered to m and starts again after them.
  void flushInto(Matrix<std::int64_t>& m) {
    if (columns) m.appendColumns({ends.data(), columns}, {keys.data(), entries}, {vals.data(), entries});
    start(m);
  }
};

ColumnScratch& columnScratch() {
  static thread_local ColumnScratch s;
  return s;
}

// Where a fast scan of score columns stopped.
enum class ScanStop {
  MatrixEnd,    // after the "]" that closes the matrix
  Column,       // at the start of a column that is not in the trainer's form
  AfterColumn,  // after a column, at something other than "," or "]"
};

// Score columns in the form the trainer writes, separated by "," and lying in the reader's
// window: "fromList [" then entries "('c',n)" separated by "," then "]", where c is printable
// ASCII other than backslash and apostrophe, the residues strictly ascend, and n is an
// optional "-" and 1 to 18 decimal digits (so it cannot wrap). The columns go to the scratch,
// and their text (with the "," after each) is consumed. The scan works only where at least
// 32 bytes remain in the window, enough for an entry and the two separators after it, so
// it needs no other bound check; the general reader takes the column at the window's end
// and pulls more input (just as it would for any column it reads).
ScanStop scanScoreColumns(Reader& r, ColumnScratch& s) {
  const std::string_view w = r.window();
  const char* p = w.data();
  const char* const end = p + w.size();
  ScanStop stop = ScanStop::Column;
  // The scratch's state in locals for the loop; room for a column is made at its start.
  std::size_t entries = s.entries, columns = s.columns;
  Residue* keys = s.keys.data();
  std::int64_t* vals = s.vals.data();
  std::uint32_t* ends = s.ends.data();
  std::size_t columnRoom = s.ends.size(), entryRoom = s.keys.size();
  for (;;) {
    // p is at the start of a column.
    const char* q = p;
    if (end - q < 16 || std::memcmp(q, "fromList [", 10) != 0) break;
    q += 10;
    if (columns == columnRoom || entries + ColumnScratch::kMaxEntries > entryRoom) [[unlikely]] {
      s.grow(columns, entries);
      keys = s.keys.data();
      vals = s.vals.data();
      ends = s.ends.data();
      columnRoom = s.ends.size();
      entryRoom = s.keys.size();
    }
    std::size_t n = entries;
    if (*q == ']') {
      ++q;
    } else {
      bool complete = false;
      unsigned last = 0x1F;  // below every residue of the form
      while (end - q >= 32) {
        const unsigned c = static_cast<unsigned char>(q[2]);
        if (q[0] != '(' || q[1] != '\'' || q[3] != '\'' || q[4] != ',' || c <= last || c >= 0x7F || c == '\\' ||
            c == '\'')
          break;
        q += 5;
        const bool negative = *q == '-';
        q += negative;
        const char* const digits = q;
        std::uint64_t v = 0;
        for (unsigned d; (d = static_cast<unsigned char>(*q) - '0') <= 9 && q - digits < 18; ++q) v = v * 10 + d;
        if (q == digits || *q != ')') break;
        keys[n] = c;
        vals[n] = negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
        ++n;
        last = c;
        ++q;
        if (*q == ',') {
          ++q;
          continue;
        }
        if (*q == ']') {
          ++q;
          complete = true;
        }
        break;
      }
      if (!complete) break;
    }
    entries = n;
    if (s.base + entries > UINT32_MAX) fatal("matrix too large");
    ends[columns++] = static_cast<std::uint32_t>(s.base + entries);
    p = q;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p == ']') {
      ++p;
      stop = ScanStop::MatrixEnd;
    } else {
      stop = ScanStop::AfterColumn;
    }
    break;
  }
  s.entries = entries;
  s.columns = columns;
  r.advance(static_cast<std::size_t>(p - w.data()));
  return stop;
}

// A Model's matrix: a list of score columns. Columns in the trainer's form are scanned
// directly; everything else the notation allows (whitespace, parentheses, escapes, hex
// numbers, unordered or repeated residues) goes through the general readers.
bool readScoreMatrix(Reader& r, Matrix<std::int64_t>& m) {
  if (peekByte(r) != '[') return readValue(r, 0, m);
  r.advance(1);
  m = Matrix<std::int64_t>();
  if (r.punct(']')) return true;
  ColumnScratch& s = columnScratch();
  s.start(m);
  for (;;) {
    // At the start of a column.
    const ScanStop stop = scanScoreColumns(r, s);
    if (s.columns && pendingHeapGrowth) growHeapFor(std::exchange(pendingHeapGrowth, 0));
    if (stop == ScanStop::MatrixEnd) break;
    if (stop == ScanStop::Column) {
      s.flushInto(m);
      Column<std::int64_t> c;
      if (!readValue(r, 0, c)) return false;
      m.appendColumn(c);
      s.start(m);
    }
    if (r.punct(',')) continue;
    if (!r.punct(']')) return false;
    break;
  }
  s.flushInto(m);
  return true;
}

}  // namespace

void Show<Model>::write(TextOut& o, const Model& m, int prec) {
  recordBegin(o, prec, "Model");
  recordField(o, "name", true);
  writeString(o, m.name);
  recordField(o, "matrix", false);
  show(o, m.matrix, 0);
  recordEnd(o, prec);
}

bool Read<Model>::read(Reader& r, int prec, Model& m) {
  return readRecord(r, prec, "Model", [&] {
    return r.field("name") && readValue(r, 0, m.name) && r.punct(',') && r.field("matrix") &&
           readScoreMatrix(r, m.matrix);
  });
}

void Show<RawModel>::write(TextOut& o, const RawModel& m, int prec) {
  recordBegin(o, prec, "RawModel");
  recordField(o, "otuName", true);
  writeString(o, m.otuName);
  recordField(o, "rawMatrix", false);
  show(o, m.rawMatrix, 0);
  recordEnd(o, prec);
}

bool Read<RawModel>::read(Reader& r, int prec, RawModel& m) {
  return readRecord(r, prec, "RawModel", [&] {
    return r.field("otuName") && readValue(r, 0, m.otuName) && r.punct(',') && r.field("rawMatrix") &&
           readValue(r, 0, m.rawMatrix);
  });
}

namespace {

void writeClassifierRecord(TextOut& o, int prec, const RoseTree<Model>& modelTree,
                           const EmpiricalCDF<std::int64_t>& cdf) {
  recordBegin(o, prec, "Classifier");
  recordField(o, "modelTree", true);
  show(o, modelTree, 0);
  recordField(o, "scoreCDF", false);
  show(o, cdf, 0);
  recordEnd(o, prec);
}

}  // namespace

void Show<Classifier>::write(TextOut& o, const Classifier& c, int prec) {
  writeClassifierRecord(o, prec, c.modelTree, c.scoreCDF);
}

bool Read<Classifier>::read(Reader& r, int prec, Classifier& c) {
  return readRecord(r, prec, "Classifier", [&] {
    return r.field("modelTree") && readValue(r, 0, c.modelTree) && r.punct(',') && r.field("scoreCDF") &&
           readValue(r, 0, c.scoreCDF);
  });
}

void writeClassifier(OutStream& os, const RoseTree<Model>& modelTree, const EmpiricalCDF<std::int64_t>& scoreCDF) {
  TextOut o(os);
  writeClassifierRecord(o, 0, modelTree, scoreCDF);
  o.put('\n');
  o.flush();
}

Classifier loadClassifier(const std::string& path) {
  TextInput in = TextInput::open(path);
  pendingHeapGrowth = in.fileSize();
  // Decoded and parsed piece by piece: an undecodable byte is reported when the parse gets
  // to it, and a parse that fails earlier reports "no parse".
  Reader r(in);
  Classifier c;
  const bool ok = readValue(r, 0, c) && r.atEnd();
  columnScratch() = ColumnScratch();
  pendingHeapGrowth = 0;
  if (!ok) fatal(kNoParse);
  return c;
}

void save(const RoseTree<Model>& tree, const std::string& path) {
  const std::string name = toLocale(path);
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fatal(openErrorMessage(path, errno));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{fd};
  {
    OutStream os(fd, path);
    TextOut o(os);
    show(o, tree, 0);
    o.flush();
    os.flush();
  }
  // A write error may show only when the file is closed.
  closer.fd = -1;
  if (::close(fd) != 0 && errno != EINTR) fatal(ioErrorMessage(path, "hClose", errno));
}

}  // namespace quorix
