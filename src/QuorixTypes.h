// QuorixTypes: residue columns and matrices, the shared vocabulary of per-position data.
//
// A Column is an ordered map from residue (a code point, ascending) to a value, held as a
// small sorted flat array. A Matrix is a list of columns, one per alignment position; a
// model holds millions of columns, so a Matrix stores all of its columns in three flat
// arrays (compressed sparse rows: column offsets, residues, values) and hands out
// ColumnView values that point into them.
//
// The text form of a column is "fromList [('A',0),('C',-301)]", a matrix a list of columns.
// The molecule kinds, which neither program uses, are in QuorixTypesMolecule.h.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Fatal.h"
#include "Notation.h"

namespace quorix {

using Residue = char32_t;

// A read-only view of one column: n residues in ascending order and their values.
template <class V>
struct ColumnView {
  const Residue* keys = nullptr;
  const V* vals = nullptr;
  std::size_t n = 0;

  std::size_t size() const { return n; }
  bool empty() const { return n == 0; }
  Residue key(std::size_t i) const { return keys[i]; }
  const V& value(std::size_t i) const { return vals[i]; }

  // The value stored under r, or nullptr.
  const V* find(Residue r) const {
    if (n <= 8) {
      for (std::size_t i = 0; i < n; ++i)
        if (keys[i] == r) return vals + i;
      return nullptr;
    }
    const Residue* p = std::lower_bound(keys, keys + n, r);
    return (p != keys + n && *p == r) ? vals + (p - keys) : nullptr;
  }
  // Lookup with default.
  V findWithDefault(const V& d, Residue r) const {
    const V* p = find(r);
    return p ? *p : d;
  }
  // Failing lookup.
  const V& at(Residue r) const {
    const V* p = find(r);
    if (!p) fatal(kMapMissingKey);
    return *p;
  }
  bool operator==(const ColumnView& o) const {
    return n == o.n && std::equal(keys, keys + n, o.keys) && std::equal(vals, vals + n, o.vals);
  }
};

// An owning column: residues ascending, each once.
template <class V>
struct Column {
  std::vector<Residue> keys;
  std::vector<V> vals;

  Column() = default;
  explicit Column(ColumnView<V> v) : keys(v.keys, v.keys + v.n), vals(v.vals, v.vals + v.n) {}

  std::size_t size() const { return keys.size(); }
  bool empty() const { return keys.empty(); }
  ColumnView<V> view() const { return {keys.data(), vals.data(), keys.size()}; }
  operator ColumnView<V>() const { return view(); }
  const V* find(Residue r) const { return view().find(r); }
  V findWithDefault(const V& d, Residue r) const { return view().findWithDefault(d, r); }
  const V& at(Residue r) const { return view().at(r); }

  // Insert with a combining function: f(new, old) when r is present, v otherwise.
  template <class F>
  void insertWith(F&& f, Residue r, V v) {
    auto it = std::lower_bound(keys.begin(), keys.end(), r);
    std::size_t i = static_cast<std::size_t>(it - keys.begin());
    if (it != keys.end() && *it == r) {
      vals[i] = f(std::move(v), std::move(vals[i]));
    } else {
      keys.insert(it, r);
      vals.insert(vals.begin() + static_cast<std::ptrdiff_t>(i), std::move(v));
    }
  }
  // Plain insert: a later value replaces an earlier one.
  void insert(Residue r, V v) {
    insertWith([](V nv, V) { return nv; }, r, std::move(v));
  }

  bool operator==(const Column&) const = default;
};

// Build from pairs in list order, combining a repeated residue as f(new, so far).
template <class V, class F>
Column<V> columnFromListWith(F&& f, const std::vector<std::pair<Residue, V>>& pairs) {
  Column<V> c;
  for (const auto& [r, v] : pairs) c.insertWith(f, r, v);
  return c;
}

// Build from pairs in list order, a later value replacing an earlier one.
template <class V>
Column<V> columnFromList(const std::vector<std::pair<Residue, V>>& pairs) {
  return columnFromListWith<V>([](V nv, V) { return nv; }, pairs);
}

// Union with a combining function: f(value in a, value in b) for residues in both.
template <class V, class F>
Column<V> columnUnionWith(F&& f, ColumnView<V> a, ColumnView<V> b) {
  Column<V> c;
  c.keys.reserve(a.n + b.n);
  c.vals.reserve(a.n + b.n);
  std::size_t i = 0, j = 0;
  while (i < a.n || j < b.n) {
    if (j == b.n || (i < a.n && a.keys[i] < b.keys[j])) {
      c.keys.push_back(a.keys[i]);
      c.vals.push_back(a.vals[i++]);
    } else if (i == a.n || b.keys[j] < a.keys[i]) {
      c.keys.push_back(b.keys[j]);
      c.vals.push_back(b.vals[j++]);
    } else {
      c.keys.push_back(a.keys[i]);
      c.vals.push_back(f(a.vals[i], b.vals[j]));
      ++i, ++j;
    }
  }
  return c;
}

// A list of columns in position order, stored as compressed sparse rows.
template <class V>
class Matrix {
 public:
  Matrix() = default;

  std::size_t size() const { return offsets_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::size_t entryCount() const { return keys_.size(); }

  ColumnView<V> operator[](std::size_t j) const {
    std::size_t b = offsets_[j], e = offsets_[j + 1];
    return {keys_.data() + b, vals_.data() + b, e - b};
  }

  void reserve(std::size_t columns, std::size_t entries) {
    offsets_.reserve(columns + 1);
    keys_.reserve(entries);
    vals_.reserve(entries);
  }

  void appendColumn(ColumnView<V> c) {
    keys_.insert(keys_.end(), c.keys, c.keys + c.n);
    vals_.insert(vals_.end(), c.vals, c.vals + c.n);
    closeColumn();
  }
  void appendColumn(const Column<V>& c) { appendColumn(c.view()); }

  // Incremental building: pushEntry() adds to the open column (residues ascending), and
  // closeColumn() ends it. Every column, the empty one included, ends with closeColumn().
  void pushEntry(Residue r, V v) {
    keys_.push_back(r);
    vals_.push_back(std::move(v));
  }
  void closeColumn() {
    if (keys_.size() > UINT32_MAX) fatal("matrix too large");
    offsets_.push_back(static_cast<std::uint32_t>(keys_.size()));
  }
  // Appends whole columns in flat form: keys and vals hold their entries in order, and
  // ends[i] is the entry count of the matrix after column i (so it starts from
  // entryCount()). Into an empty matrix the arrays are allocated at their exact sizes.
  void appendColumns(std::span<const std::uint32_t> ends, std::span<const Residue> keys, std::span<const V> vals) {
    keys_.insert(keys_.end(), keys.begin(), keys.end());
    vals_.insert(vals_.end(), vals.begin(), vals.end());
    offsets_.insert(offsets_.end(), ends.begin(), ends.end());
  }
  // Entries pushed since the last closeColumn().
  std::size_t openEntries() const { return keys_.size() - offsets_.back(); }
  // Drops the entries pushed since the last closeColumn().
  void discardOpen() {
    keys_.resize(offsets_.back());
    vals_.resize(offsets_.back());
  }

  // matrixMap: f applied to every value; residues and column count stay.
  template <class F>
  auto map(F&& f) const -> Matrix<decltype(f(std::declval<const V&>()))> {
    Matrix<decltype(f(std::declval<const V&>()))> m;
    m.offsets_ = offsets_;
    m.keys_ = keys_;
    m.vals_.reserve(vals_.size());
    for (const V& v : vals_) m.vals_.push_back(f(v));
    return m;
  }

  bool operator==(const Matrix&) const = default;

  // Direct access for fast paths (scoring, writing).
  const std::vector<std::uint32_t>& offsets() const { return offsets_; }
  const std::vector<Residue>& keys() const { return keys_; }
  const std::vector<V>& values() const { return vals_; }

 private:
  template <class W>
  friend class Matrix;
  std::vector<std::uint32_t> offsets_{0};
  std::vector<Residue> keys_;
  std::vector<V> vals_;
};

template <class V>
Matrix<V> matrixFromColumns(const std::vector<Column<V>>& cols) {
  Matrix<V> m;
  for (const auto& c : cols) m.appendColumn(c);
  return m;
}

// ---------------------------------------------------------------------------------------
// Arithmetic on columns and matrices

// colSum: the union of two columns, a residue in both getting a's value + b's value.
// Cost O(|a| + |b|).
template <class V>
Column<V> colSum(ColumnView<V> a, ColumnView<V> b) {
  return columnUnionWith<V>([](const V& x, const V& y) { return x + y; }, a, b);
}
template <class V>
Column<V> colSum(const Column<V>& a, const Column<V>& b) {
  return colSum(a.view(), b.view());
}

// matrixSum: colSum of the columns at equal positions, as many as the shorter matrix has;
// the longer matrix's extra columns are dropped. Merges straight into the result's arrays.
template <class V>
Matrix<V> matrixSum(const Matrix<V>& a, const Matrix<V>& b) {
  Matrix<V> m;
  std::size_t cols = std::min(a.size(), b.size());
  m.reserve(cols, std::max(a.entryCount(), b.entryCount()));
  for (std::size_t j = 0; j < cols; ++j) {
    ColumnView<V> x = a[j], y = b[j];
    std::size_t i = 0, k = 0;
    while (i < x.n || k < y.n) {
      if (k == y.n || (i < x.n && x.keys[i] < y.keys[k])) {
        m.pushEntry(x.keys[i], x.vals[i]);
        ++i;
      } else if (i == x.n || y.keys[k] < x.keys[i]) {
        m.pushEntry(y.keys[k], y.vals[k]);
        ++k;
      } else {
        m.pushEntry(x.keys[i], x.vals[i] + y.vals[k]);
        ++i, ++k;
      }
    }
    m.closeColumn();
  }
  return m;
}

// matrixMap: f applied to every value of every column; residues and column count stay.
template <class F, class V>
auto matrixMap(F&& f, const Matrix<V>& m) {
  return m.map(std::forward<F>(f));
}

// averageRPD: the average of frequency matrices in single precision, in this order of
// operations (it fixes the last bits): every value is divided by n = the number of matrices
// first, then the divided matrices are summed from the right, D1 + (D2 + (... + Dn)).
// The result has as many columns as the shortest matrix. An empty list is fatal
// ("Prelude.foldr1: empty list").
Matrix<float> averageRPD(const std::vector<Matrix<float>>& matrices);

// ---------------------------------------------------------------------------------------
// Text forms

namespace detail {

// The model file's usual entry, a plain residue and a score, "('c',n)", written at p (room
// for 32 bytes); its end, or null when the residue needs an escape (nothing written).
inline char* plainScoreEntry(char* p, Residue r, std::int64_t v) {
  if (r < 0x20 || r >= 0x7F || r == '\\' || r == '\'') return nullptr;
  p[0] = '(';
  p[1] = '\'';
  p[2] = static_cast<char>(r);
  p[3] = '\'';
  p[4] = ',';
  p = std::to_chars(p + 5, p + 31, v).ptr;
  *p++ = ')';
  return p;
}

}  // namespace detail

// A column: "fromList [('A',0),('C',-301)]" ("fromList []" when empty), residues
// ascending, values at precedence 0; in parentheses when prec > 10.
template <class V>
void writeColumn(TextOut& o, ColumnView<V> c, int prec) {
  writeMap(o, prec, c.n, [&](TextOut& out, std::size_t i) {
    if constexpr (std::is_same_v<V, std::int64_t>) {
      char buf[32];
      if (const char* e = detail::plainScoreEntry(buf, c.keys[i], c.vals[i])) {
        out.put(std::string_view(buf, static_cast<std::size_t>(e - buf)));
        return;
      }
    }
    out.put('(');
    writeChar(out, c.keys[i]);
    out.put(',');
    show(out, c.vals[i], 0);
    out.put(')');
  });
}

template <class V>
struct Show<ColumnView<V>> {
  static void write(TextOut& o, ColumnView<V> c, int prec) { writeColumn(o, c, prec); }
};
template <class V>
struct Show<Column<V>> {
  static void write(TextOut& o, const Column<V>& c, int prec) { writeColumn(o, c.view(), prec); }
};
namespace detail {

// A score matrix in the text of Show<Matrix>, built in a local buffer that goes to o in
// large pieces: a model file is mostly these entries, and handing them over one by one
// costs more than writing them.
inline void writeScoreMatrix(TextOut& o, const Matrix<std::int64_t>& m) {
  constexpr std::size_t kBytes = std::size_t{1} << 14;
  constexpr std::size_t kRoom = 64;  // free bytes at each check: enough up to the next one
  char buf[kBytes];
  char* p = buf;
  char* const limit = buf + kBytes - kRoom;
  auto spill = [&] {
    o.put(std::string_view(buf, static_cast<std::size_t>(p - buf)));
    p = buf;
  };
  const std::uint32_t* offsets = m.offsets().data();
  const Residue* keys = m.keys().data();
  const std::int64_t* vals = m.values().data();
  *p++ = '[';
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (p > limit) spill();
    if (j) *p++ = ',';
    std::memcpy(p, "fromList [", 10);
    p += 10;
    for (std::uint32_t e = offsets[j]; e < offsets[j + 1]; ++e) {
      if (p > limit) spill();
      if (e != offsets[j]) *p++ = ',';
      if (char* end = plainScoreEntry(p, keys[e], vals[e])) {
        p = end;
      } else {
        spill();
        o.put('(');
        writeChar(o, keys[e]);
        o.put(',');
        writeInt(o, vals[e], 0);
        o.put(')');
      }
    }
    *p++ = ']';
  }
  *p++ = ']';
  spill();
}

}  // namespace detail

// A matrix: the list of its columns.
template <class V>
struct Show<Matrix<V>> {
  static void write(TextOut& o, const Matrix<V>& m, int) {
    if constexpr (std::is_same_v<V, std::int64_t>) {
      detail::writeScoreMatrix(o, m);
      return;
    }
    o.put('[');
    for (std::size_t j = 0; j < m.size(); ++j) {
      if (j) o.put(',');
      writeColumn(o, m[j], 0);
    }
    o.put(']');
  }
};

namespace detail {

// Puts n entries read in text order into ascending residue order in place, a residue that
// occurs more than once keeping the value of its last occurrence. The scratch vectors are
// reused between calls.
template <class V>
std::size_t sortLastWins(Residue* keys, V* vals, std::size_t n, std::vector<std::size_t>& order,
                         std::vector<Residue>& k2, std::vector<V>& v2) {
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  k2.clear();
  v2.clear();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t at = order[i];
    if (i + 1 < n && keys[order[i + 1]] == keys[at]) continue;  // a later occurrence follows
    k2.push_back(keys[at]);
    v2.push_back(std::move(vals[at]));
  }
  std::copy(k2.begin(), k2.end(), keys);
  std::move(v2.begin(), v2.end(), vals);
  return k2.size();
}

}  // namespace detail

// Reads "fromList [...]" (accepted at precedence 10 or less) with entries in any order, each
// read by readPair(r, entry) (see readMapWith).
template <class V, class ReadPair>
bool readColumnWith(Reader& r, int prec, Column<V>& c, ReadPair&& readPair) {
  c = Column<V>();
  bool ascending = true;
  bool ok = readMapWith<Residue, V>(r, prec, readPair, [&](Residue k, V v) {
    if (!c.keys.empty() && k <= c.keys.back()) ascending = false;
    c.keys.push_back(k);
    c.vals.push_back(std::move(v));
  });
  if (!ok) return false;
  if (!ascending) {
    std::vector<std::size_t> order;
    std::vector<Residue> k2;
    std::vector<V> v2;
    std::size_t n = detail::sortLastWins(c.keys.data(), c.vals.data(), c.keys.size(), order, k2, v2);
    c.keys.resize(n);
    c.vals.resize(n);
  }
  return true;
}

template <class V>
struct Read<Column<V>> {
  static bool read(Reader& r, int prec, Column<V>& c) {
    return readColumnWith(r, prec, c, [](Reader& rr, std::pair<Residue, V>& kv) { return readValue(rr, 0, kv); });
  }
};

// Reads a list of columns straight into the matrix's flat arrays. Entries arrive in text
// order; a column whose residues are not strictly ascending is sorted afterwards (the last
// of a repeated residue winning), so the usual, already sorted text costs one pass.
template <class V>
struct Read<Matrix<V>> {
  static bool read(Reader& r, int prec, Matrix<V>& m) {
    m = Matrix<V>();
    std::vector<std::size_t> order;
    std::vector<Residue> keys, k2;
    std::vector<V> vals, v2;
    return readList(r, prec, [&] {
      bool ascending = true;
      std::size_t count = 0;
      Residue last = 0;
      bool ok = readMap<Residue, V>(r, 0, [&](Residue k, V v) {
        if (count && k <= last) ascending = false;
        last = k;
        ++count;
        m.pushEntry(k, std::move(v));
      });
      if (!ok) {
        m.discardOpen();
        return false;
      }
      if (!ascending) {
        std::size_t b = m.keys().size() - m.openEntries();
        keys.assign(m.keys().begin() + static_cast<std::ptrdiff_t>(b), m.keys().end());
        vals.assign(m.values().begin() + static_cast<std::ptrdiff_t>(b), m.values().end());
        m.discardOpen();
        std::size_t n = detail::sortLastWins(keys.data(), vals.data(), keys.size(), order, k2, v2);
        for (std::size_t i = 0; i < n; ++i) m.pushEntry(keys[i], std::move(vals[i]));
      }
      m.closeColumn();
      return true;
    });
  }
};

}  // namespace quorix
