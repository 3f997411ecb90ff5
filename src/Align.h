// Align: rewrites a query in the columns of a profile (a model's integer matrix).
//
// Dynamic programming over a table of (n+1)·(m+1) cells, n query characters by m profile
// columns, global over the profile and local over the query: leading and trailing query
// characters are dropped for free, characters skipped inside cost one gap step each, and
// every profile column receives exactly one character (a query character or '-').
//
//   v(0,0) = 0                          dir None
//   v(0,j) = j·g                        dir Righ   (leading profile columns cost g each)
//   v(i,0) = 0                          dir Down   (leading query characters are free)
//   v(i,j) = best of, in this order,    Diag  v(i-1,j-1) + s(i,j)
//                                       Down  v(i-1,j)   + g
//                                       Righ  v(i,j-1)   + g
//   where a later candidate replaces the best so far when it is greater OR EQUAL, so on
//   ties Righ beats Down beats Diag. The walk back starts in the last column at the row of
//   highest value (the larger row on ties).
//
// Storage: the table is never held as cells. The fast fill keeps a few rows of values
// (O(m)) and writes a packed direction table (2 bits per cell, rows 1..n by columns 1..m;
// row 0 and column 0 are fixed and not stored) plus the last column's values, from which the
// end cell is chosen. The walk back reads only directions. (The reference fill, and the
// fallback for another score function or values beyond 32 bits, builds the full cells.)
//
// Fills: fillTable() is the one dispatch point (AlignDispatch.cpp): it runs the fastest
// kernel the CPU supports, or the one it is given. fillTable_plain() is the portable fill;
// the difference kernels of AlignKernel.h fill the same table 32 or 64 rows at a time in
// 8-bit lanes; fillTable_reference() is the recurrence written out over full cells, kept
// to prove every other fill equal to it. All have the interface (profile, query bytes) ->
// DPTable.
// A Profile holds everything that depends only on the profile: for the default scoring,
// the match score of every byte value against every column, so a cell costs one load.
//
// Cost: O(n·m) time per query, O(n·m/4) bytes of directions, O(m + n) scores.
//
// Contents: Direction, DPCell, ScoringScheme, defScoring,
// seqISLMatScore, QueryBytes, queryBytes(), CellTable, msdpmatCells(), DPTable, Profile,
// fillTable(), fillTable_plain(), fillTable_reference(), kernelAvailable(), bestKernel(),
// alignmentBytes(), MemoryBound, requireAlignmentMemory(), msdpmat(), topCellInLastCol(), nwMatBacktrackFrom()
// (the walk that emits from a given cell, last column first), nwMatBacktrack(), msalign(),
// AlignWorkspace. The cells' symbols and text forms and bs(), which neither program uses,
// are in AlignExtras.h.
#pragma once

#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AlignKernel.h"
#include "QuorixTypes.h"

namespace quorix {

using IntMatrix = Matrix<std::int64_t>;

// The last step of the best path into a cell.
enum class Direction : std::uint8_t { None = 0, Diag = 1, Down = 2, Righ = 3 };

struct DPCell {
  std::int64_t val = 0;
  Direction dir = Direction::None;

  // Equal when both fields are equal; ordered by val alone.
  bool operator==(const DPCell&) const = default;
  std::weak_ordering operator<=>(const DPCell& o) const { return val <=> o.val; }
};

// Query bytes: byte k is the low 8 bits of the code of query character k.
using QueryBytes = std::vector<std::uint8_t>;
// Packs a UTF-8 query into query bytes (out is reused).
void queryBytes(std::string_view query, QueryBytes& out);
QueryBytes queryBytes(std::string_view query);

// The score of aligning query row i to profile column j (1-based, 1 <= i <= n, 1 <= j <= m).
using ScoreFunction = std::int64_t (*)(const IntMatrix& profile, const QueryBytes& q, std::int64_t i,
                                       std::int64_t j);

struct ScoringScheme {
  ScoreFunction scoreFunction = nullptr;
  std::int64_t gapOPenalty = 0;  // added per gap step, and per leading profile column
};

// The match score bands of a column value x (the value stored for the residue, or -4000
// when the column lacks it): -4000 -> -1, 0 -> 3, > -300 -> 2, > -600 -> 1, else 0.
inline std::int64_t scoreBand(std::int64_t x) {
  if (x == -4000) return -1;
  if (x == 0) return 3;
  if (x > -300) return 2;
  if (x > -600) return 1;
  return 0;
}

// The band of the value that column j-1 holds for the character coded q[i-1].
std::int64_t seqISLMatScore(const IntMatrix& profile, const QueryBytes& q, std::int64_t i, std::int64_t j);

inline const ScoringScheme defScoring{&seqISLMatScore, -2};

// The table written out cell by cell, row-major, (n+1)·(m+1) cells. Reference only: it
// costs 16 bytes per cell.
struct CellTable {
  std::size_t n = 0, m = 0;
  std::vector<DPCell> cells;
  const DPCell& at(std::size_t i, std::size_t j) const { return cells[i * (m + 1) + j]; }
};
CellTable msdpmatCells(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q);

// The compact table: the direction of every cell of rows 1..n by columns 1..m in 2 bits,
// and the values v(i,m) of the last column for i = 0..n. Each row takes Q = ceil(m/4)
// bytes; byte k of row i holds columns k+1, k+1+Q, k+1+2Q and k+1+3Q in bits 0-1, 2-3, 4-5
// and 6-7 (four interleaved quarters, so that the fill derives a row's codes with vector
// operations). A code is 0 for Diag, 1 for Down, 2 or 3 for Righ. Row 0 and column 0 are
// fixed and not stored.
// When lanes is not 0, dirs holds instead the difference kernels' masks: strips of `lanes`
// rows, one mask of lost Righ and one of lost Down per anti-diagonal step (layout in
// AlignKernel.h).
struct DPTable {
  static constexpr std::size_t kStripRows = 4;  // rows per strip of the fast fill
  std::size_t n = 0, m = 0, rowBytes = 0;
  std::size_t lanes = 0;  // 0, or the difference kernels' lanes per strip (a power of two)
  std::vector<std::uint8_t> dirs;
  std::vector<std::int64_t> lastCol;

  // Sizes the table for n rows and m columns, keeping the allocation when it suffices.
  void reset(std::size_t rows, std::size_t cols);
  // The same in the difference kernels' layout with the given lanes.
  void resetStrips(std::size_t rows, std::size_t cols, std::size_t laneCount);
  Direction dir(std::size_t i, std::size_t j) const {
    if (j == 0) return i == 0 ? Direction::None : Direction::Down;
    if (i == 0) return Direction::Righ;
    if (lanes != 0) return stripDir(i, j);
    std::size_t k = (j - 1) % rowBytes, quarter = (j - 1) / rowBytes;
    unsigned code = (dirs[(i - 1) * rowBytes + k] >> (2 * quarter)) & 3u;
    return code == 0 ? Direction::Diag : code == 1 ? Direction::Down : Direction::Righ;
  }
  void setDir(std::size_t i, std::size_t j, Direction d) {
    std::size_t k = (j - 1) % rowBytes, quarter = (j - 1) / rowBytes;
    std::uint8_t& b = dirs[(i - 1) * rowBytes + k];
    unsigned code = d == Direction::Diag ? 0 : d == Direction::Down ? 1 : 2;
    b = static_cast<std::uint8_t>((b & ~(3u << (2 * quarter))) | (code << (2 * quarter)));
  }
  // Row i is lane lanes-1-p of strip (i-1)/lanes, p = (i-1) mod lanes; column j is its step j+p.
  Direction stripDir(std::size_t i, std::size_t j) const {
    const unsigned shift = static_cast<unsigned>(std::countr_zero(lanes));
    const std::size_t p = (i - 1) & (lanes - 1), bit = lanes - 1 - p, maskBytes = lanes / 8;
    const std::uint8_t* e = dirs.data() + (((i - 1) >> shift) * (m + lanes - 1) + j + p - 1) * 2 * maskBytes;
    if (!(e[bit / 8] >> (bit % 8) & 1)) return Direction::Righ;
    if (!(e[maskBytes + bit / 8] >> (bit % 8) & 1)) return Direction::Down;
    return Direction::Diag;
  }
};

// Packs a full cell table.
DPTable packTable(const CellTable& t);

// The difference kernels' scores of a profile (AlignKernel.h), built by makeStripProfile().
// Every byte that some column holds has its own residue class, 1..; all other bytes score
// as absent everywhere and share class 0. Usable with the default score function and
// -126 <= g <= 0, where the differences fit 8 bits, m >= 1, and at most 255 byte values
// held, so that the classes fit 8 bits.
struct StripProfile {
  bool usable = false;
  bool negated = false;                  // scores for the kernels' negated form (3 - 2g <= 128)
  std::size_t stride = 0;                // bytes per class row
  std::array<std::uint8_t, 256> classOf{};  // byte -> residue class
  std::vector<std::uint8_t> scores;      // class rows, column 0 at kernel::kPadBefore
};
StripProfile makeStripProfile(const ScoringScheme& scheme, const IntMatrix& profile);

// What depends only on the profile, built once per run.
class Profile {
 public:
  Profile(const ScoringScheme& scheme, const IntMatrix& profile);

  const ScoringScheme& scheme() const { return scheme_; }
  const IntMatrix& matrix() const { return *matrix_; }
  std::size_t columns() const { return m_; }
  // True when the fast fill applies: the default score function, a gap cost g with
  // -32766 <= g <= 0, and every value of the table fits 32 bits. Otherwise fillTable()
  // falls back to the reference fill.
  bool fast() const { return fast_; }
  // The fast fill's scores of byte b against columns 1..m: kernelRow(b)[j] = s - 2g for
  // j = 1..m (index 0 unused), the match score adjusted for the fill's shifted values.
  const std::int32_t* kernelRow(std::uint8_t b) const { return scores_.data() + std::size_t(b) * (m_ + 1); }
  const StripProfile& strips() const { return strips_; }

 private:
  ScoringScheme scheme_;
  const IntMatrix* matrix_;
  std::size_t m_;
  bool fast_ = false;
  std::vector<std::int32_t> scores_;  // [256][m+1], s - 2g
  StripProfile strips_;
};

// Reusable buffers of one alignment at a time; keeps allocations across queries.
struct AlignWorkspace {
  QueryBytes q;
  DPTable table;
  std::vector<std::int32_t> row;       // the fast fill's row above the current strip
  std::vector<std::uint16_t> lowBits;  // low bits of the rows the codes are read from
  std::vector<std::uint8_t> codes;     // one row's codes, one per byte
  std::string bytes;
  std::vector<std::uint8_t> stripScratch;  // query classes, row above, last differences
  std::vector<std::uint8_t> skewed;        // the AVX2 kernel's step-by-step scores
};

// The fill, the one dispatch point: with Auto the fastest kernel the CPU supports; a kernel
// the CPU lacks is never run (Auto takes its place). The difference kernels need a usable
// StripProfile and n >= 1; otherwise the plain fill runs.
void fillTable(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws,
               AlignKernel kernel = AlignKernel::Auto);
// True when this CPU can run the kernel (Auto, Plain and Scalar always).
bool kernelAvailable(AlignKernel k);
// The kernel that Auto stands for on this CPU.
AlignKernel bestKernel();
// The plain fill: one pass over the rows, one score row in memory.
void fillTable_plain(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws);
// The reference fill: msdpmatCells() packed.
void fillTable_reference(const Profile& p, const QueryBytes& q, DPTable& out, AlignWorkspace& ws);

// The bytes that aligning a query of n characters to the profile takes (the direction
// table and the buffers of the fill that fillTable runs for it with this kernel, and the
// walk back's), saturating at UINT64_MAX.
std::uint64_t alignmentBytes(const Profile& p, std::size_t n, AlignKernel kernel = AlignKernel::Auto);
// The part of it that fillTable_plain (or the reference fill it falls back to) takes.
std::uint64_t plainFillBytes(const Profile& p, std::size_t n);

// The most memory one alignment may take: the machine's physical memory, or a lower
// address-space or data-size limit of the process.
struct MemoryBound {
  enum class Kind { Physical, AddressSpace, DataSize };
  std::uint64_t bytes = UINT64_MAX;
  Kind kind = Kind::Physical;
};
MemoryBound memoryBound();
// Ends the run with a message naming the query (by its header) and the size needed when
// aligning n query characters to the profile needs more than the bound: such a query can
// never be aligned here, and trying would end in the kernel killing the process. Every
// query whose alignment fits the bound goes on.
void requireAlignmentMemory(const Profile& p, std::size_t n, std::string_view header, const MemoryBound& bound);

// The table of scheme, profile and query bytes (fillTable).
DPTable msdpmat(const ScoringScheme& scheme, const IntMatrix& profile, const QueryBytes& q);

// The end cell: the row of highest last-column value (the larger row on ties), column m.
std::pair<std::size_t, std::size_t> topCellInLastCol(const DPTable& t);

// The walk back from cell (i,j): the text emitted, last column first, one character per
// column from j back to 1.
std::string nwMatBacktrackFrom(const DPTable& t, std::pair<std::size_t, std::size_t> start, const QueryBytes& q);

// The aligned text: the walk back from the end cell, first column first.
std::string nwMatBacktrack(const DPTable& t, const QueryBytes& q);

// The query rewritten in the profile's columns: exactly m characters.
std::string msalign(const ScoringScheme& scheme, const IntMatrix& profile, std::string_view query);
// The same with a prebuilt profile and reused buffers; the result is written to out.
void msalign(const Profile& p, std::string_view query, AlignWorkspace& ws, std::string& out);

}  // namespace quorix
