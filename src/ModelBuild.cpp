// Model: the sequence table, frequencies and scores, counting residues per column and
// the two builders.
#include "Model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

#include "ModelDetail.h"
#include "Rounding.h"
#include "Utf8.h"

namespace quorix {

// =======================================================================================
// The sequence table and the plain building steps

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


Matrix<float> tightRawProbMatrix(float smallProb, const std::vector<std::string_view>& seqs) {
  return detail::transposeColumns(seqs, [&](std::span<const Residue> c) { return col2tightDistribution(smallProb, c); });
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
// Frequencies and scores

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
// Counting residues per column
//
// A set of sequences is summarised per column by n (how many sequences reach it) and the
// count k of every residue there. Residues are ranked over the alphabet of the training
// set, ascending by code point, so a rank order is a residue order. The accumulator keeps
// a dense K x cols table of counts, one row per residue (a sequence's run of one residue,
// gaps mostly, then adds along a row), with a presence bitmap per column; when that table
// would be too large (a training set with very many distinct characters) it falls back to
// small per-column lists.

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
  const std::int32_t* asciiRanks() const { return ascii_.data(); }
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
      : index_(index),
        k_(index.size()),
        words_((index.size() + 63) / 64),
        cols_(columns),
        n_(columns, 0),
        ends_(columns + 1, 0) {
    dense_ = k_ * cols_ <= kDenseLimit;
    if (dense_) {
      cells_.assign(k_ * cols_, 0);
      present_.assign(words_ * cols_, 0);
    } else {
      lists_.resize(cols_);
    }
  }

  // A sequence of length len adds c to n of its columns 0 .. len - 1: that is kept as c at
  // ends_[len], and take() sums the ends_ beyond each column.
  void addSequence(std::string_view s, std::int64_t c) {
    std::size_t len;
    if (utf8::isAscii(s)) {
      len = s.size();
      if (dense_) addAsciiDense(s, c);
      else
        for (std::size_t j = 0; j < len; ++j) addEntry(j, index_.asciiRank(static_cast<unsigned char>(s[j])), c);
    } else {
      len = 0;
      for (std::size_t pos = 0; pos < s.size(); ++len) addEntry(len, index_.rank(utf8::next(s, pos)), c);
    }
    used_ = std::max(used_, len);
    ends_[len] += static_cast<std::uint64_t>(c);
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
    out.n.resize(used_);
    std::uint64_t beyond = ends_[used_];  // c of the sequences that reach past column j
    ends_[used_] = 0;
    for (std::size_t j = used_; j-- > 0;) {
      out.n[j] = static_cast<std::int64_t>(static_cast<std::uint64_t>(n_[j]) + beyond);
      beyond += ends_[j];
      ends_[j] = 0;
      n_[j] = 0;
    }
    if (dense_) {
      // Sized exactly: the entries are the present bits.
      if (entries_ > UINT32_MAX) fatal("matrix too large");
      out.ranks.resize(entries_);
      out.counts.resize(entries_);
      entries_ = 0;
      out.offsets.resize(used_ + 1);
      std::uint32_t* ranks = out.ranks.data();
      std::int64_t* counts = out.counts.data();
      std::uint32_t e = 0;
      for (std::size_t j = 0; j < used_; ++j) {
        std::uint64_t* bits = &present_[j * words_];
        std::int64_t* cells = &cells_[j];
        for (std::size_t w = 0; w < words_; ++w) {
          for (std::uint64_t b = bits[w]; b; b &= b - 1) {
            std::uint32_t rank = static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(std::countr_zero(b)));
            ranks[e] = rank;
            counts[e] = cells[rank * cols_];
            ++e;
            cells[rank * cols_] = 0;
          }
          bits[w] = 0;
        }
        out.offsets[j + 1] = e;
      }
      used_ = 0;
      return out;
    }
    for (std::size_t j = 0; j < used_; ++j) {
      auto& l = lists_[j];
      std::sort(l.begin(), l.end());
      for (const auto& [rank, count] : l) {
        out.ranks.push_back(rank);
        out.counts.push_back(count);
      }
      l.clear();
      if (out.ranks.size() > UINT32_MAX) fatal("matrix too large");
      out.offsets.push_back(static_cast<std::uint32_t>(out.ranks.size()));
    }
    used_ = 0;
    return out;
  }

 private:
  void addAsciiDense(std::string_view s, std::int64_t c) {
    const std::int32_t* rank = index_.asciiRanks();
    std::int64_t* cells = cells_.data();
    std::uint64_t* present = present_.data();
    const std::size_t cols = cols_, words = words_;
    std::size_t entries = entries_;
    if (words == 1) {
      for (std::size_t j = 0; j < s.size(); ++j) {
        const auto r = static_cast<std::uint32_t>(rank[static_cast<unsigned char>(s[j])]);
        cells[r * cols + j] += c;
        const std::uint64_t bits = present[j];
        entries += ~bits >> r & 1;
        present[j] = bits | std::uint64_t{1} << r;
      }
    } else {
      for (std::size_t j = 0; j < s.size(); ++j) {
        const auto r = static_cast<std::uint32_t>(rank[static_cast<unsigned char>(s[j])]);
        cells[r * cols + j] += c;
        const std::uint64_t bits = present[j * words + r / 64];
        entries += ~bits >> (r % 64) & 1;
        present[j * words + r / 64] = bits | std::uint64_t{1} << (r % 64);
      }
    }
    entries_ = entries;
  }
  void addEntry(std::size_t j, std::uint32_t rank, std::int64_t c) {
    if (dense_) {
      cells_[rank * cols_ + j] += c;
      std::uint64_t& bits = present_[j * words_ + rank / 64];
      entries_ += ~bits >> (rank % 64) & 1;
      bits |= std::uint64_t{1} << (rank % 64);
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
  std::size_t entries_ = 0;  // present bits
  std::vector<std::vector<std::pair<std::uint32_t, std::int64_t>>> lists_;
  std::vector<std::int64_t> n_;       // from addCounts
  std::vector<std::uint64_t> ends_;  // from addSequence, by sequence length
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
  std::pair<float, std::int64_t> frequencyAndScore(std::int64_t n, std::int64_t k) {
    std::size_t i = slot(n, k);
    if (!i) {
      const float f = repeatedSum(d_, k);
      return {f, frequencyScore(f, scale_)};
    }
    if (!scored_[i]) {
      scores_[i] = frequencyScore(sums_[i], scale_);
      scored_[i] = 1;
    }
    return {sums_[i], scores_[i]};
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

// The matrix of per-column counts, each entry's value value(n, k) for the column's n and
// the residue's count k.
template <class V, class F>
Matrix<V> countsToMatrix(const Counts& c, const ResidueIndex& index, F&& value) {
  Matrix<V> m;
  m.reserve(c.n.size(), c.ranks.size());
  for (std::size_t j = 0; j < c.n.size(); ++j) {
    for (std::uint32_t e = c.offsets[j]; e < c.offsets[j + 1]; ++e)
      m.pushEntry(index.residue(c.ranks[e]), value(c.n[j], c.counts[e]));
    m.closeColumn();
  }
  return m;
}

Matrix<float> countsToFrequencies(const Counts& c, const ResidueIndex& index, FrequencyTable& table) {
  return countsToMatrix<float>(c, index, [&](std::int64_t n, std::int64_t k) { return table.frequency(n, k); });
}

Matrix<std::int64_t> countsToScores(const Counts& c, const ResidueIndex& index, FrequencyTable& table) {
  return countsToMatrix<std::int64_t>(c, index, [&](std::int64_t n, std::int64_t k) { return table.score(n, k); });
}

// The columns of a node's frequency and score matrices, gathered in flat arrays written by
// index and then handed to the matrices in one piece at their exact sizes; kept from node
// to node so that the arrays are allocated once.
struct NodeColumns {
  std::vector<std::uint32_t> ends;
  std::vector<Residue> keys;
  std::vector<float> freqs;
  std::vector<std::int64_t> scores;

  void room(std::size_t cols, std::size_t entries) {
    if (ends.size() < cols) ends.resize(cols);
    if (keys.size() < entries) {
      const std::size_t n = std::max(entries, 2 * keys.size());
      keys.resize(n);
      freqs.resize(n);
      scores.resize(n);
    }
  }
  void into(std::size_t cols, std::size_t entries, Matrix<float>& f, Matrix<std::int64_t>& s) const {
    f.appendColumns({ends.data(), cols}, {keys.data(), entries}, {freqs.data(), entries});
    s.appendColumns({ends.data(), cols}, {keys.data(), entries}, {scores.data(), entries});
  }
};

// countsToFrequencies and countsToScores in one pass.
void countsToBoth(const Counts& c, const ResidueIndex& index, FrequencyTable& table, NodeColumns& out,
                  Matrix<float>& freqs, Matrix<std::int64_t>& scores) {
  const std::size_t cols = c.n.size(), entries = c.ranks.size();
  out.room(cols, entries);
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::uint32_t e = c.offsets[j]; e < c.offsets[j + 1]; ++e) {
      out.keys[e] = index.residue(c.ranks[e]);
      std::tie(out.freqs[e], out.scores[e]) = table.frequencyAndScore(c.n[j], c.counts[e]);
    }
    out.ends[j] = c.offsets[j + 1];
  }
  out.into(cols, entries, freqs, scores);
}

Counts countSeqs(const SeqList& seqs, Accumulator& acc) {
  for (const auto& s : seqs)
    if (s.count > 0) acc.addSequence(s.seq, s.count);
  return acc.take();
}

// frequencyScore of the values met, remembered by their bits: the averages of inner nodes
// repeat a lot (a column of gaps averages to 1 throughout), and a lookup costs less than a
// logarithm.
class ScoreCache {
 public:
  explicit ScoreCache(std::int64_t scale) : scale_(scale), slots_(kSlots) {}

  std::int64_t score(float p) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(p);
    Slot& s = slots_[(b * 0x9E3779B1u) >> (32 - kBits)];
    if (!s.full || s.bits != b) s = {b, true, frequencyScore(p, scale_)};
    return s.score;
  }

 private:
  static constexpr int kBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  struct Slot {
    std::uint32_t bits = 0;
    bool full = false;
    std::int64_t score = 0;
  };
  std::int64_t scale_;
  std::vector<Slot> slots_;
};

// averageRPD of the children's frequency matrices without copying them, and the scores of
// the average: per column, the children from the last to the first, acc = child / m + acc
// (a residue in one side only keeps its value); the merge with the first child goes
// straight into the results.
void averageChildren(const std::vector<Matrix<float>>& ms, std::size_t residues, ScoreCache& cache,
                     NodeColumns& flat, Matrix<float>& out, Matrix<std::int64_t>& scores) {
  const float m = static_cast<float>(ms.size());
  std::size_t cols = ms[0].size();
  std::size_t entries = 0;
  for (const auto& x : ms) {
    cols = std::min(cols, x.size());
    entries = std::max(entries, x.entryCount());
  }
  flat.room(cols, entries);
  std::size_t e = 0;
  auto emit = [&](Residue r, float v) {
    flat.keys[e] = r;
    flat.freqs[e] = v;
    flat.scores[e] = cache.score(v);
    ++e;
  };
  std::vector<std::pair<Residue, float>> acc, next;
  for (std::size_t j = 0; j < cols; ++j) {
    flat.room(cols, e + residues);  // a column has at most one entry per residue
    acc.clear();
    ColumnView<float> last = ms.back()[j];
    if (ms.size() == 1) {
      for (std::size_t i = 0; i < last.size(); ++i) emit(last.key(i), last.value(i) / m);
    } else {
      for (std::size_t i = 0; i < last.size(); ++i) acc.emplace_back(last.key(i), last.value(i) / m);
      for (std::size_t c = ms.size() - 1; c-- > 0;) {
        ColumnView<float> col = ms[c][j];
        // Into next, or for the first child into the results.
        auto put = [&](Residue r, float v) {
          if (c) next.emplace_back(r, v);
          else emit(r, v);
        };
        next.clear();
        std::size_t a = 0, b = 0;
        while (a < col.size() || b < acc.size()) {
          if (b == acc.size() || (a < col.size() && col.key(a) < acc[b].first)) {
            put(col.key(a), col.value(a) / m);
            ++a;
          } else if (a == col.size() || acc[b].first < col.key(a)) {
            put(acc[b].first, acc[b].second);
            ++b;
          } else {
            put(col.key(a), col.value(a) / m + acc[b].second);
            ++a, ++b;
          }
        }
        std::swap(acc, next);
      }
    }
    if (e > UINT32_MAX) fatal("matrix too large");
    flat.ends[j] = static_cast<std::uint32_t>(e);
  }
  flat.into(cols, e, out, scores);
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
// The builders
//
// Both build the model tree bottom-up with rebuildUpCarrying (no recursion: trees may be
// deep): a finished node hands its parent its subtree and what the parent needs of it,
// its frequencies or its counts.

namespace {

RoseTree<Model> balancedFromTable(std::int64_t scale, const SeqTable& seqTable, const RoseTree<std::string>& tree) {
  ResidueIndex index(seqTable);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(scale);
  ScoreCache cache(scale);
  NodeColumns flat;
  // Each node hands its frequency matrix to its parent.
  return rebuildUpCarrying<Model, Matrix<float>>(
      tree, [&](const std::string& label, const std::vector<RoseTree<Model>>& kids, std::vector<Matrix<float>>& raws) {
        if (kids.empty()) {
          Matrix<float> raw;
          Model model{label, {}};
          countsToBoth(countSeqs(entryOf(seqTable, label), acc), index, table, flat, raw, model.matrix);
          return std::pair<Model, Matrix<float>>(std::move(model), std::move(raw));
        }
        Matrix<float> raw;
        Model model;
        averageChildren(raws, index.size(), cache, flat, raw, model.matrix);
        raws.clear();
        return std::pair<Model, Matrix<float>>(std::move(model), std::move(raw));
      });
}

}  // namespace

namespace detail {

RoseTree<Model> tightFromTable(std::int64_t scale, const SeqTable& seqTable, const RoseTree<std::string>& tree) {
  ResidueIndex index(seqTable);
  Accumulator acc(index, index.maxLength());
  FrequencyTable table(scale);
  // Each node hands its counts to its parent, which sums them.
  return rebuildUpCarrying<Model, Counts>(
      tree, [&](const std::string& label, const std::vector<RoseTree<Model>>& kids, std::vector<Counts>& counts) {
        Counts c;
        if (kids.empty()) {
          c = countSeqs(entryOf(seqTable, label), acc);
        } else if (counts.size() == 1) {
          c = std::move(counts[0]);
        } else {
          for (const auto& k : counts) acc.addCounts(k);
          c = acc.take();
        }
        counts.clear();
        Model model{label, countsToScores(c, index, table)};
        return std::pair<Model, Counts>(std::move(model), std::move(c));
      });
}

}  // namespace detail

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
  return detail::tightFromTable(scale, pairs2AlnMap(pairs), tree);
}

RoseTree<Model> pairs2tightModelRTree(float smallProb, std::int64_t scale, std::span<const OtuSeqPair> pairs,
                                      const RoseTree<std::string>& tree) {
  return pairs2tightModelRTree(smallProb, scale, unweightedPairs(pairs), tree);
}

}  // namespace quorix
