// Model: the text forms and the model file.
#include "Model.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "TextIO.h"

namespace quorix {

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

// The bytes an entry of the trainer's form takes at most: "('c'," "-", 18 digits, ")".
constexpr std::size_t kMaxEntryBytes = 25;

// One score column entry in the form the trainer writes, "('c',n)" with no blanks, at q:
// c is printable ASCII other than backslash and apostrophe, n an optional "-" and 1 to 18
// decimal digits (so it cannot wrap). Reads at most kMaxEntryBytes bytes from q, which
// the caller makes sure are there. Returns the end of the entry, or null when the text at
// q is not in this form (the general reader then takes it).
inline const char* scanEntry(const char* q, Residue& c, std::int64_t& v) {
  const unsigned ch = static_cast<unsigned char>(q[2]);
  if (q[0] != '(' || q[1] != '\'' || q[3] != '\'' || q[4] != ',' || ch < 0x20 || ch >= 0x7F || ch == '\\' ||
      ch == '\'')
    return nullptr;
  q += 5;
  const bool negative = *q == '-';
  q += negative;
  const char* const digits = q;
  std::uint64_t n = 0;
  for (unsigned d; (d = static_cast<unsigned char>(*q) - '0') <= 9 && q - digits < 18; ++q) n = n * 10 + d;
  if (q == digits || *q != ')') return nullptr;
  c = ch;
  v = negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
  return q + 1;
}

// A column entry read by the general reader, after trying the trainer's form in the window.
bool readScoreEntry(Reader& r, std::pair<Residue, std::int64_t>& e) {
  const std::string_view w = r.window();
  std::size_t i = 0;
  while (i < w.size() && (w[i] == ' ' || (w[i] >= 9 && w[i] <= 13))) ++i;
  if (w.size() - i >= kMaxEntryBytes) {
    if (const char* end = scanEntry(w.data() + i, e.first, e.second)) {
      r.advance(static_cast<std::size_t>(end - w.data()));
      return true;
    }
  }
  return readValue(r, 0, e);
}

// Where a fast scan of score columns stopped.
enum class ScanStop {
  MatrixEnd,    // after the "]" that closes the matrix
  Column,       // at the start of a column that is not in the trainer's form
  AfterColumn,  // after a column, at something other than "," or "]"
};

// Score columns in the form the trainer writes, separated by "," and lying in the reader's
// window: "fromList [" then entries of that form (scanEntry) separated by "," then "]",
// the residues strictly ascending. The columns go to the scratch,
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
      Residue last = 0x1F;  // below every residue of the form
      while (end - q >= 32) {
        Residue c;
        std::int64_t v;
        const char* const next = scanEntry(q, c, v);
        if (!next || c <= last) break;
        keys[n] = c;
        vals[n] = v;
        ++n;
        last = c;
        q = next;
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
      if (!readColumnWith(r, 0, c, readScoreEntry)) return false;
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

}  // namespace quorix
