// gen_reference: writes a synthetic reference alignment, its taxonomy tree and a query set.
//
//   gen_reference <outdir> [--seed N] [--sequences N] [--otus N] [--columns N]
//                          [--residues N] [--queries N]
//
// Defaults: seed 1, 5,000 sequences, 700 OTUs, 7,700 columns, about 1,500 residues per
// sequence, 1,000 queries. Files written to <outdir>:
//   reference.fasta  the aligned training sequences, header = OTU name, 80 columns a line
//   tree.nwk         the taxonomy as Newick, leaf names only, six levels (root to OTU)
//   queries.fasta    unaligned queries (gaps removed, a few extra mutations), header = the
//                    OTU they were drawn from
//
// The data look like a gapped rRNA reference: a root profile occupies about a fifth of the
// columns; every level of the taxonomy (phylum, class, order, family, OTU) copies its
// parent's profile with substitutions and a few shifted or new columns, so sequences of one
// OTU and of sibling OTUs are similar. Gaps inside a sequence are '-', the columns before
// its first and after its last residue are '.', and some sequences are partial. OTU sizes
// are skewed from 1 to 150 (about half have one sequence). Everything follows from the seed.
#include "BenchRandom.h"
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using quorix::bench::SplitMix64;

constexpr char kBases[] = "ACGT";
constexpr char kGap = 0;  // a column the profile does not occupy

constexpr std::size_t kMaxOtuSize = 150;

struct Options {
  std::string outdir;
  std::uint64_t seed = 1;
  std::size_t sequences = 5000, otus = 700, columns = 7700, residues = 1500, queries = 1000;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: gen_reference <outdir> [--seed N] [--sequences N] [--otus N] [--columns N] "
               "[--residues N] [--queries N]\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::uint64_t {
      if (i + 1 >= argc) usage();
      const char* text = argv[++i];
      char* end = nullptr;
      errno = 0;
      const std::uint64_t v = std::strtoull(text, &end, 10);
      if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE) {
        std::fprintf(stderr, "gen_reference: %s needs a whole number, not \"%s\"\n", a.c_str(), text);
        std::exit(2);
      }
      return v;
    };
    if (a == "--seed") o.seed = value();
    else if (a == "--sequences") o.sequences = value();
    else if (a == "--otus") o.otus = value();
    else if (a == "--columns") o.columns = value();
    else if (a == "--residues") o.residues = value();
    else if (a == "--queries") o.queries = value();
    else if (!a.empty() && a[0] != '-' && o.outdir.empty()) o.outdir = a;
    else usage();
  }
  if (o.outdir.empty() || o.otus == 0 || o.columns == 0 || o.sequences < o.otus) usage();
  if (o.otus < (o.sequences + kMaxOtuSize - 1) / kMaxOtuSize) {
    std::fprintf(stderr, "gen_reference: %zu sequences need at least %zu OTUs (at most %zu sequences an OTU)\n",
                 o.sequences, (o.sequences + kMaxOtuSize - 1) / kMaxOtuSize, kMaxOtuSize);
    std::exit(2);
  }
  return o;
}

using Profile = std::vector<char>;  // one residue or kGap per column

char mutateBase(SplitMix64& g, char b) {
  char c;
  do c = kBases[g.below(4)];
  while (c == b);
  return c;
}

// A child's profile: substitutions at rate sub, and per occupied column a small chance that
// its residue moves to a free neighbouring column or that a free column nearby is filled.
Profile descend(SplitMix64& g, const Profile& parent, double sub, double indel) {
  Profile p = parent;
  const std::size_t n = p.size();
  for (std::size_t j = 0; j < n; ++j) {
    if (p[j] == kGap) continue;
    if (g.chance(sub)) p[j] = mutateBase(g, p[j]);
    if (g.chance(indel)) {
      std::size_t k = j + 1 + g.below(3);
      if (k < n && p[k] == kGap) std::swap(p[j], p[k]);
    }
    if (g.chance(indel / 2)) {
      std::size_t k = j >= 2 ? j - 1 - g.below(2) : j;
      if (p[k] == kGap) p[k] = kBases[g.below(4)];
    }
  }
  return p;
}

struct Node {
  std::size_t parent;
  std::vector<std::size_t> kids;
  Profile profile;
  std::string name;  // leaves only
};

// OTU sizes: a power law P(s) ~ s^-1.7 on 1..150 (about half the OTUs have one sequence,
// mean about 7), adjusted to sum to the number of sequences; one OTU has 150.
std::vector<std::size_t> otuSizes(SplitMix64& g, std::size_t otus, std::size_t total) {
  std::vector<double> cdf(150);
  double sum = 0;
  for (std::size_t s = 1; s <= 150; ++s) cdf[s - 1] = (sum += std::pow(static_cast<double>(s), -1.7));
  std::vector<std::size_t> sizes(otus);
  for (auto& s : sizes) {
    double u = g.uniform() * sum;
    s = 1 + static_cast<std::size_t>(std::lower_bound(cdf.begin(), cdf.end(), u) - cdf.begin());
  }
  sizes[g.below(otus)] = 150;
  std::size_t have = 0;
  for (auto s : sizes) have += s;
  // Sizes change among the OTUs of 2 to 149 sequences; when there are none left (few OTUs),
  // among all that can still grow or shrink. 1 <= total / otus <= 150 (parse), so this ends.
  auto between = [](std::size_t s) { return s > 1 && s < 150; };
  std::size_t middle = 0;
  for (auto s : sizes) middle += between(s);
  auto change = [&](std::size_t i, bool grow) {
    middle -= between(sizes[i]);
    grow ? ++sizes[i] : --sizes[i];
    middle += between(sizes[i]);
  };
  while (have < total) {
    std::size_t i = g.below(otus);
    if (middle > 0 ? between(sizes[i]) : sizes[i] < 150) change(i, true), ++have;  // OTUs with company first
  }
  while (have > total) {
    std::size_t i = g.below(otus);
    if (middle > 0 ? between(sizes[i]) : sizes[i] > 1) change(i, false), --have;
  }
  return sizes;
}

void writeWrapped(std::ofstream& f, const std::string& header, const std::string& seq) {
  f << '>' << header << '\n';
  for (std::size_t i = 0; i < seq.size(); i += 80) f << std::string_view(seq).substr(i, 80) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  SplitMix64 g{o.seed};
  std::filesystem::create_directories(o.outdir);

  // Taxonomy: root, phyla, classes, orders, families, OTUs; every node has a child.
  const double share[] = {1.0 / 700, 8.0 / 700, 30.0 / 700, 90.0 / 700, 250.0 / 700, 1.0};
  std::vector<std::vector<std::size_t>> levels(6);
  std::vector<Node> nodes;
  nodes.push_back({0, {}, {}, {}});
  levels[0].push_back(0);
  for (int l = 1; l < 6; ++l) {
    const std::size_t above = levels[l - 1].size();
    const std::size_t count = std::max(above, static_cast<std::size_t>(std::llround(share[l] * o.otus)));
    for (std::size_t i = 0; i < count; ++i) {
      // Every parent first gets one child; the others go to skewed random parents.
      std::size_t p = i < above ? i : static_cast<std::size_t>(std::pow(g.uniform(), 1.6) * above);
      std::size_t id = nodes.size();
      nodes.push_back({levels[l - 1][p], {}, {}, {}});
      nodes[levels[l - 1][p]].kids.push_back(id);
      levels[l].push_back(id);
    }
  }

  // Profiles, level by level: the root occupies residues / columns of the columns in
  // stretches, each level below drifts further from it.
  Profile root(o.columns, kGap);
  {
    const double fill = std::min(1.0, static_cast<double>(o.residues) / static_cast<double>(o.columns));
    bool core = false;
    for (std::size_t j = 0; j < o.columns; ++j) {
      // Stretches of about 12 mostly occupied and about 12 * (1 - fill) / fill mostly free columns.
      if (core ? g.chance(1.0 / 12) : g.chance(fill / (12 * (1 - fill) + 1e-9))) core = !core;
      if (core ? g.chance(0.9) : g.chance(0.02)) root[j] = kBases[g.below(4)];
    }
  }
  nodes[0].profile = root;
  const double sub[] = {0, 0.08, 0.05, 0.03, 0.02, 0.01};
  const double indel[] = {0, 0.006, 0.004, 0.003, 0.002, 0.001};
  for (int l = 1; l < 6; ++l)
    for (std::size_t id : levels[l]) nodes[id].profile = descend(g, nodes[nodes[id].parent].profile, sub[l], indel[l]);

  // OTU names: letters, digits and '_' only.
  const char* stems[] = {"Bacillus", "Clostridium", "Pseudomonas", "Vibrio", "Lactobacillus", "Streptomyces",
                         "Bacteroides", "Prevotella", "Rhizobium", "Mycobacterium", "Nitrospira", "Thermus"};
  const std::vector<std::size_t>& leaves = levels[5];
  for (std::size_t i = 0; i < leaves.size(); ++i)
    nodes[leaves[i]].name = std::string(stems[g.below(12)]) + "_" + std::to_string(i + 1);

  // Sequences: the OTU's profile with a few more substitutions, rare N, some partial.
  std::vector<std::size_t> sizes = otuSizes(g, leaves.size(), o.sequences);
  struct Record {
    std::size_t otu;
    std::string seq;
  };
  std::vector<Record> records;
  records.reserve(o.sequences);
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    const Profile& p = nodes[leaves[i]].profile;
    for (std::size_t s = 0; s < sizes[i]; ++s) {
      Profile q = descend(g, p, 0.005, 0.0005);
      std::string seq(o.columns, '-');
      std::size_t first = o.columns, last = 0, seen = 0, total = 0;
      for (char c : q) total += c != kGap;
      std::size_t skipHead = g.chance(0.3) ? g.below(40) : 0, skipTail = g.chance(0.3) ? g.below(60) : 0;
      for (std::size_t j = 0; j < o.columns; ++j) {
        if (q[j] == kGap) continue;
        ++seen;
        if (seen <= skipHead || seen + skipTail > total) continue;
        seq[j] = g.chance(0.0005) ? 'N' : q[j];
        first = std::min(first, j);
        last = j;
      }
      for (std::size_t j = 0; j < o.columns && j < first; ++j) seq[j] = '.';
      for (std::size_t j = last + 1; j < o.columns; ++j) seq[j] = '.';
      records.push_back({i, std::move(seq)});
    }
  }
  for (std::size_t i = records.size(); i > 1; --i) std::swap(records[i - 1], records[g.below(i)]);

  {
    std::ofstream f(o.outdir + "/reference.fasta");
    for (const auto& r : records) writeWrapped(f, nodes[leaves[r.otu]].name, r.seq);
  }
  {
    // Newick, written iteratively: (child,child,...) for inner nodes, the name for leaves.
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> todo{{0, 0}};
    while (!todo.empty()) {
      auto& [id, next] = todo.back();
      const Node& n = nodes[id];
      if (n.kids.empty()) {
        text += n.name;
        todo.pop_back();
        continue;
      }
      if (next == n.kids.size()) {
        text += ')';
        todo.pop_back();
        continue;
      }
      text += next == 0 ? '(' : ',';
      std::size_t child = n.kids[next++];
      todo.push_back({child, 0});
    }
    std::ofstream f(o.outdir + "/tree.nwk");
    f << text << ";\n";
  }
  {
    std::ofstream f(o.outdir + "/queries.fasta");
    for (std::size_t i = 0; i < o.queries; ++i) {
      const Record& r = records[g.below(records.size())];
      std::string seq;
      for (char c : r.seq) {
        if (c == '-' || c == '.') continue;
        seq.push_back(g.chance(0.01) ? mutateBase(g, c) : c);
      }
      writeWrapped(f, nodes[leaves[r.otu]].name, seq);
    }
  }
  std::printf("wrote %zu sequences in %zu OTUs over %zu columns, %zu queries to %s\n", records.size(),
              leaves.size(), o.columns, o.queries, o.outdir.c_str());
  return 0;
}
