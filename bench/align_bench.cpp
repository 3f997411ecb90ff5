// align_bench: cells per second of the query-to-profile alignment (fill, end cell and walk
// back, as msalign runs them), one thread, per kernel; with parasail installed, its
// nw_trace_scan_16 on the same dimensions in the same run, and the ratio.
//
//   align_bench [--kernel auto|plain|scalar|avx2|avx512|all] [--seconds S] [--columns M]
//               [--rows N]... [--seed N] [--alphabet nucleotide|protein]
//
// Defaults: every kernel the CPU runs except the slow scalar twin (--kernel all adds it),
// 1 s per figure (the fastest of its batches counts), a synthetic 7,700-column profile, queries of 1,460 and 250
// characters (--rows replaces them). The profile looks like the root of a gapped rRNA
// model: about a fifth of the columns carry the sequences' residues (one dominant, the
// others rare), the rest mostly gaps with rare residues. Queries follow the occupied
// columns with 1% substitutions and a few insertions. With --alphabet protein the same
// shape holds the 20 amino acids, so that a strip of query rows holds many residue
// classes. Every kernel's aligned text is checked against the first kernel's.
#include "BenchRandom.h"
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "Align.h"

#if defined(QUORIX_HAVE_PARASAIL)
#include <parasail.h>
#endif

namespace {

using namespace quorix;

using quorix::bench::SplitMix64;

constexpr std::string_view kNucleotides = "ACGT", kAminoAcids = "ACDEFGHIKLMNPQRSTVWY";

struct Synthetic {
  IntMatrix profile;
  std::string consensus;  // one character per column: the dominant residue
  std::vector<std::size_t> occupied;
};

Synthetic makeProfile(std::size_t m, std::string_view kBases, SplitMix64& rng) {
  Synthetic s;
  const std::size_t nb = kBases.size();
  std::vector<Column<std::int64_t>> cols;
  for (std::size_t j = 0; j < m; ++j) {
    std::vector<std::pair<Residue, std::int64_t>> col;
    if (rng.below(5) == 0) {
      // Occupied: one dominant base (p about 0.9 to 0.99), the others rare; a few gaps.
      std::size_t dom = rng.below(nb);
      for (std::size_t b = 0; b < nb; ++b)
        col.push_back({Residue(kBases[b]), b == dom ? -std::int64_t(rng.below(46)) : -std::int64_t(900 + rng.below(1500))});
      col.push_back({Residue('-'), -std::int64_t(1000 + rng.below(2000))});
      s.consensus += kBases[dom];
      s.occupied.push_back(j);
    } else {
      // Mostly gap: '-' near 0, '.' at the ends of partial sequences, rare bases.
      col.push_back({Residue('-'), -std::int64_t(rng.below(30))});
      col.push_back({Residue('.'), -std::int64_t(500 + rng.below(2000))});
      if (rng.chance(0.40)) col.push_back({Residue(kBases[rng.below(nb)]), -std::int64_t(1500 + rng.below(1500))});
      s.consensus += '-';
    }
    cols.push_back(columnFromList(col));
  }
  s.profile = matrixFromColumns(cols);
  return s;
}

// n characters along the occupied columns (wrapping round when n exceeds them).
std::string makeQuery(const Synthetic& s, std::size_t n, std::string_view kBases, SplitMix64& rng) {
  std::string q;
  std::size_t k = rng.below(s.occupied.size());
  while (q.size() < n) {
    char c = s.consensus[s.occupied[k]];
    if (rng.chance(0.01)) c = kBases[rng.below(kBases.size())];
    q += c;
    if (rng.below(200) == 0 && q.size() < n) q += kBases[rng.below(kBases.size())];
    k = (k + 1) % s.occupied.size();
  }
  return q;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs f repeatedly for about the given time; returns seconds per call of the fastest of
// its batches (of about 20 ms each), so that other load on the machine weighs least.
template <class F>
double timeIt(double seconds, F&& f) {
  f();  // warm up: allocations, caches
  double t0 = now(), start = t0;
  std::size_t reps = 1;
  while (now() - t0 < 0.02 && reps < (1u << 20)) {
    f();
    ++reps;
  }
  const std::size_t batch = reps;
  double best = (now() - t0) / double(reps);
  while (now() - start < seconds) {
    double b0 = now();
    for (std::size_t r = 0; r < batch; ++r) f();
    double per = (now() - b0) / double(batch);
    if (per < best) best = per;
  }
  return best;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: align_bench [--kernel auto|plain|scalar|avx2|avx512|all] [--seconds S] "
               "[--columns M] [--rows N]... [--seed N] [--alphabet nucleotide|protein]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<AlignKernel> kernels;
  bool allKernels = false;
  double seconds = 1.0;
  std::size_t m = 7700;
  std::vector<std::size_t> rows;
  std::uint64_t seed = 1;
  std::string_view alphabet = kNucleotides;
  const AlignKernel named[] = {AlignKernel::Auto, AlignKernel::Plain, AlignKernel::Scalar, AlignKernel::Avx2,
                               AlignKernel::Avx512};
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    if (a + 1 >= argc) usage();
    std::string val = argv[++a];
    if (arg == "--kernel") {
      if (val == "all") {
        allKernels = true;
        continue;
      }
      bool found = false;
      for (AlignKernel k : named)
        if (val == kernelName(k)) kernels.push_back(k == AlignKernel::Auto ? bestKernel() : k), found = true;
      if (!found) usage();
    } else if (arg == "--seconds") {
      seconds = std::atof(val.c_str());
    } else if (arg == "--columns") {
      m = std::strtoull(val.c_str(), nullptr, 10);
    } else if (arg == "--rows") {
      rows.push_back(std::strtoull(val.c_str(), nullptr, 10));
    } else if (arg == "--seed") {
      seed = std::strtoull(val.c_str(), nullptr, 10);
    } else if (arg == "--alphabet") {
      if (val == "nucleotide") alphabet = kNucleotides;
      else if (val == "protein") alphabet = kAminoAcids;
      else usage();
    } else {
      usage();
    }
  }
  if (rows.empty()) rows = {1460, 250};
  if (kernels.empty())
    for (AlignKernel k : {AlignKernel::Avx512, AlignKernel::Avx2, AlignKernel::Scalar, AlignKernel::Plain})
      if (kernelAvailable(k) && (allKernels || k != AlignKernel::Scalar)) kernels.push_back(k);
  for (AlignKernel k : kernels)
    if (!kernelAvailable(k)) {
      std::fprintf(stderr, "align_bench: this CPU cannot run the %s kernel\n", kernelName(k));
      return 1;
    }

  SplitMix64 rng{seed};
  Synthetic syn = makeProfile(m, alphabet, rng);
  Profile prof(defScoring, syn.profile);
  std::printf("profile: %zu columns (%zu occupied); best kernel on this CPU: %s; %.2f s per figure\n", m,
              syn.occupied.size(), kernelName(bestKernel()), seconds);

  int status = 0;
  for (std::size_t n : rows) {
    std::string query = makeQuery(syn, n, alphabet, rng);
    const double cells = double(n) * double(m);
    std::printf("\n%zu x %zu (%.3g cells)\n", n, m, cells);
    std::string first, out;
    double bestRate = 0;
    for (AlignKernel k : kernels) {
      AlignWorkspace ws;
      // msalign's own steps with the kernel forced: query bytes, fill, end cell, walk back.
      auto run = [&] {
        queryBytes(query, ws.q);
        fillTable(prof, ws.q, ws.table, ws, k);
        out = nwMatBacktrack(ws.table, ws.q);
      };
      queryBytes(query, ws.q);
      double fillOnly = timeIt(seconds, [&] { fillTable(prof, ws.q, ws.table, ws, k); });
      double whole = timeIt(seconds, run);
      if (first.empty()) first = out;
      const bool same = out == first;
      if (!same) status = 1;
      std::printf("  %-8s fill %8.3f ms  %6.2f Gcells/s | fill+walk %8.3f ms  %6.2f Gcells/s  %s\n", kernelName(k),
                  fillOnly * 1e3, cells / fillOnly / 1e9, whole * 1e3, cells / whole / 1e9,
                  same ? "" : "(OUTPUT DIFFERS)");
      if (cells / whole > bestRate) bestRate = cells / whole;
    }
#if defined(QUORIX_HAVE_PARASAIL)
    {
      // Global alignment with a trace table, linear gaps of 2, on the profile's consensus.
      parasail_matrix_t* mat = parasail_matrix_create((std::string(alphabet) + "-.").c_str(), 3, -1);
      const int ln = int(query.size()), lm = int(syn.consensus.size());
      parasail_result_t* res = nullptr;
      double fill = timeIt(seconds, [&] {
        if (res) parasail_result_free(res);
        res = parasail_nw_trace_scan_16(query.data(), ln, syn.consensus.data(), lm, 2, 2, mat);
      });
      double walk = timeIt(seconds, [&] {
        parasail_cigar_t* c = parasail_result_get_cigar(res, query.data(), ln, syn.consensus.data(), lm, mat);
        parasail_cigar_free(c);
      });
      parasail_result_free(res);
      parasail_matrix_free(mat);
      std::printf("  parasail nw_trace_scan_16 fill %8.3f ms  %6.2f Gcells/s | +cigar %8.3f ms  %6.2f Gcells/s\n",
                  fill * 1e3, cells / fill / 1e9, (fill + walk) * 1e3, cells / (fill + walk) / 1e9);
      std::printf("  ratio: best kernel's fill+walk against parasail's fill alone: %.2fx (parasail: affine, three tables, "
                  "16-bit lanes)\n",
                  bestRate / (cells / fill));
    }
#else
    std::printf("  (parasail not found at configure time: no comparison)\n");
#endif
  }
  return status;
}
