// quorix_train: learns a classifier from a reference alignment and a phylogeny.
//
// The command line (Options, the option table, usage, the order in which option effects
// apply), then the run: open the alignment, take the process generator, read the tree, read
// the alignment's records into training pairs, select them (all, or the training part of
// the leave-one-out split), weight them, build the model tree, refuse a model with leaves
// that received no sequences, score the training set, and write the model line; in
// leave-one-out mode the held-back sequences go to standard error last.
//
// A faulty alignment record fails when the field it cannot give is first used, and which
// field is first used depends on the options: with global weighting in the default mode the
// sequences are used first (a record without lines fails as «Prelude.tail: empty list»),
// otherwise the OTU names (the same record fails as «Prelude.head: empty list»). Every
// record the run will use is checked before anything is written, so such a run writes
// nothing but its message.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "FastA.h"
#include "Fatal.h"
#include "GetOpt.h"
#include "Model.h"
#include "NewickParser.h"
#include "Shuffle.h"
#include "SplitMix.h"
#include "TextIO.h"
#include "Trees.h"
#include "Weights.h"

namespace quorix::train {

// ---------------------------------------------------------------------------------------
// Command line

enum class Mode { Default, LeaveOneOut };
enum class WeightingScheme { None, Global, OTU };

using ModelBuilder = RoseTree<Model> (*)(float, std::int64_t, std::span<const WeightedPair>,
                                         const RoseTree<std::string>&);

const ModelBuilder kBalanced = static_cast<ModelBuilder>(&balancedModelRTree);
const ModelBuilder kUnbalanced = static_cast<ModelBuilder>(&pairs2tightModelRTree);

struct Options {
  Mode optMode;
  bool optVerbose;  // set by -v; nothing reads it
  ModelBuilder optBalanced;  // the model builder: balanced by default, unbalanced with -B
  float optSmallProb;
  bool optHelp;
  std::int64_t optScale;
  WeightingScheme optWeighting;
};

const Options defOptions{Mode::Default, false, kBalanced, 1.0e-4f, false, 1000, WeightingScheme::Global};

// An option's effect on the record.
using Effect = std::function<Options(Options)>;

Options setUnbalanced(Options o) {
  o.optBalanced = kUnbalanced;
  return o;
}
Options setHelp(Options o) {
  o.optHelp = true;
  return o;
}
Options setLeaveOneOut(Options o) {
  o.optMode = Mode::LeaveOneOut;
  return o;
}
Options setVerbose(Options o) {
  o.optVerbose = true;
  return o;
}
// Only the first character counts: 'o' per OTU, 'n' none; anything else is fatal.
Options setWeighting(const std::string& value, Options o) {
  if (!value.empty() && value[0] == 'o') o.optWeighting = WeightingScheme::OTU;
  else if (!value.empty() && value[0] == 'n') o.optWeighting = WeightingScheme::None;
  else fatal("Unrecognized option to -w: " + value);
  return o;
}

const std::vector<OptDescr<Effect>>& options() {
  static const std::vector<OptDescr<Effect>> table = [] {
    OptDescr<Effect> w;
    w.shortLetters = {U'w'};
    w.longNames = {"weight"};
    w.kind = ArgKind::Required;
    w.valueName = "weighting";
    w.withArg = [](const std::string& v) -> Effect { return [v](Options o) { return setWeighting(v, o); }; };
    w.description = {"[o]tu | [n]o Henikoff weights"};
    return std::vector<OptDescr<Effect>>{
        flagOption<Effect>(U'B', "balanced", setUnbalanced, "unbalanced"),
        flagOption<Effect>(U'h', "help", setHelp, "help message"),
        flagOption<Effect>(U'l', "leave-one-out", setLeaveOneOut, "leave-one out: model on stdin, test set on stderr"),
        flagOption<Effect>(U'v', "verbose", setVerbose, "verbose"),
        w,
    };
  }();
  return table;
}

const char* const kUsage =
    "quorix_train - train a model for the quorix classifier\n"
    "\n"
    "Usage: quorix_train [-h] <alignment> <tree>\n"
    "\n"
    "'alignment' is the name of a file containing a multiple alignment of\n"
    "sequences from the classifying region, in multiple (gapped) FastA. Each sequence\n"
    "must be labeled by the OTU it belongs to, e.g.:\n"
    "\n"
    ">Sporosarcina\n"
    "atatgca-ccga--tcgatcgatc...\n"
    ">Sporosarcina\n"
    "atacgca-tcga--tcgatcaatc...\n"
    ">Bacillus\n"
    "gcatgcatccga--tcg-tcgatt...\n"
    "...\n"
    "\n"
    "'tree' is the name of a file containing a phylogeny of the reference OTUs, in\n"
    "Newick format, e.g.\n"
    "\n"
    "((Bacillus,Sporosarcina),(Clostridium,Dorea));\n"
    "\n"
    "The output is a quorix model, and is printed on stdout.\n"
    "\n"
    "Options\n"
    "-------\n"
    "\n"
    "\t-B: do not balance inner node matrices - each OTU sequence has\n"
    "\t    equal weight. Default is to give equal weight to children matrices\n"
    "\t    instead of sequences.\n"
    "\t-h: print this help message on stdout and exit successfully.\n"
    "\t-w <o|n>: weight the sequences by OTU or not at all, respectively.\n"
    "\t   Default is to apply Henikoff weights globally, to all sequences.\n"
    "\t   With -w o, Henikoff weights are computed per-OTU; with -w n the\n"
    "\t   sequences are not weighted.\n";

// ---------------------------------------------------------------------------------------
// Reading the inputs

// A training pair as read. A record without a sequence line keeps the message its sequence
// fails with; that message is raised if and when the run uses the sequence.
struct TrainingPair {
  std::string otu;
  std::string seq;
  std::string seqFault;  // empty when the sequence is usable
};

// Which field of every record is used first.
enum class FirstUse { Sequence, OtuName };

// Only opens the alignment file, so that a missing file fails first; readPairs reads the
// records.
TextInput getOtuSeqPairs(const std::string& path) { return TextInput::open(path); }

// One pair per record, in file order. The first-used field of every record is taken as the
// record arrives, so a record that cannot give it ends the run before any later text is
// decoded; the other field of a faulty record is kept for later.
std::vector<TrainingPair> readPairs(TextInput alignment, FirstUse first) {
  std::vector<TrainingPair> pairs;
  FastAReader reader(std::move(alignment));
  while (std::optional<FastA> rec = reader.next()) {
    TrainingPair p;
    if (first == FirstUse::Sequence) {
      p.seq = std::move(*rec).sequence();
      p.otu = std::move(*rec).header();
    } else {
      p.otu = std::move(*rec).header();
      try {
        p.seq = std::move(*rec).sequence();
      } catch (const FatalError& e) {
        p.seqFault = e.message;
      }
    }
    pairs.push_back(std::move(p));
  }
  return pairs;
}

// Opens and parses the tree file, pulling text only up to the ';'.
RoseTree<std::string> getTree(const std::string& path) {
  TextInput in = TextInput::open(path);
  Parsed<RoseTree<std::string>> r = parseRoseTreePieces([&in] { return in.next(); });
  if (!r.ok) fatal(errorText(r.error));
  return std::move(r.value);
}

// ---------------------------------------------------------------------------------------
// Model, check and distribution

// The names of the leaves with an empty matrix, joined by ", ", when there is any such leaf.
// A single one with the empty name (a stray comma in the tree) counts too: its empty matrix
// would score 0 against every query and take nearly all of them.
std::optional<std::string> emptyMatrices(const RoseTree<Model>& modelTree) {
  std::optional<std::string> joined;
  for (const Model* m : fringeRefs(modelTree)) {
    if (!m->matrix.empty()) continue;
    if (joined) *joined += ", ";
    else joined.emplace();
    *joined += m->name;
  }
  return joined;
}

// The distribution of the training set's leaf scores, a pair repeated k times counting k
// times; each distinct pair is scored once, all of them in one descent.
EmpiricalCDF<std::int64_t> scoreDist(const RoseTree<Model>& modelTree, std::span<const WeightedPair> trainingSet) {
  std::vector<std::string_view> seqs;
  std::vector<std::int64_t> repeats;
  for (const auto& p : trainingSet)
    if (p.count > 0) {
      seqs.push_back(p.seq);
      repeats.push_back(p.count);
    }
  auto leafScores = tightModelRTreeScores(modelTree, seqs);
  std::vector<std::pair<std::int64_t, std::int64_t>> scored;  // (score, repeats)
  scored.reserve(seqs.size());
  for (std::size_t i = 0; i < seqs.size(); ++i) scored.push_back({leafScores[i].second, repeats[i]});
  std::sort(scored.begin(), scored.end());
  EmpiricalCDF<std::int64_t> cdf;
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < scored.size(); ++i) {
    seen += scored[i].second;
    if (i + 1 == scored.size() || scored[i].first != scored[i + 1].first) cdf.cdfMap.push_back({scored[i].first, seen});
  }
  cdf.cdfLength = seen;
  return cdf;
}

void checkSequences(const std::vector<TrainingPair>& pairs, std::span<const std::size_t> used) {
  for (std::size_t i : used)
    if (!pairs[i].seqFault.empty()) fatal(pairs[i].seqFault);
}

// Builds the model, refuses it when a leaf has no sequences (the message is written, false
// returned), and otherwise scores the training set and writes the model line.
// Without weighting the sequences are first used here. Whether a leaf's matrix is empty
// shows in the first sequence of its table entry (its latest pair) alone, so only that one
// is needed for the empty-leaf check; every other sequence only for a model that is written.
bool defaultMode(const Options& o, const std::vector<TrainingPair>& pairs, std::span<const std::size_t> selected,
                 std::span<const WeightedPair> trainingSet, const RoseTree<std::string>& tree) {
  if (o.optWeighting == WeightingScheme::None) {
    std::vector<const std::string*> leaves = fringeRefs(tree);
    std::vector<std::string_view> names(leaves.size());
    for (std::size_t i = 0; i < leaves.size(); ++i) names[i] = *leaves[i];
    std::sort(names.begin(), names.end());
    std::vector<bool> seen(names.size(), false);
    std::vector<std::size_t> latestOfLeaf;
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
      auto at = std::lower_bound(names.begin(), names.end(), std::string_view(pairs[*it].otu));
      if (at == names.end() || *at != pairs[*it].otu || seen[at - names.begin()]) continue;
      seen[at - names.begin()] = true;
      latestOfLeaf.push_back(*it);
    }
    checkSequences(pairs, latestOfLeaf);
  }
  RoseTree<Model> modelTree = o.optBalanced(o.optSmallProb, o.optScale, trainingSet, tree);
  if (std::optional<std::string> empty = emptyMatrices(modelTree)) {
    err().write("Some OTUs in the tree (" + *empty + ") have no sequences - aborting.\n");
    return false;
  }
  checkSequences(pairs, selected);
  EmpiricalCDF<std::int64_t> cdf = scoreDist(modelTree, trainingSet);
  writeClassifier(out(), modelTree, cdf);
  out().flush();
  return true;
}

// ---------------------------------------------------------------------------------------
// The run

int trainerRun(const Options& o, const std::string& alignmentPath, const std::string& treePath) {
  // The alignment file is opened first, so a missing alignment fails before the tree, but its
  // text is read only after the tree is parsed, so a bad tree fails before any bad record.
  TextInput alignment = getOtuSeqPairs(alignmentPath);
  const SMGen generator = processGenerator();
  const RoseTree<std::string> tree = getTree(treePath);

  // Global weighting in the default mode uses the sequences first, everything else the OTU
  // names (grouping for the split, per-OTU weighting, the builder).
  const bool sequencesFirst = o.optMode == Mode::Default && o.optWeighting == WeightingScheme::Global;
  const std::vector<TrainingPair> pairs =
      readPairs(std::move(alignment), sequencesFirst ? FirstUse::Sequence : FirstUse::OtuName);

  // The pairs the model is built from: all of them, or the training part of the split.
  std::vector<std::size_t> selected, heldBack;
  if (o.optMode == Mode::Default) {
    selected.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) selected[i] = i;
  } else {
    LeaveOneOutSplit split = leaveOneOutIndices(generator, pairs.size(),
                                                [&](std::size_t i) -> std::string_view { return pairs[i].otu; });
    selected = std::move(split.training);
    heldBack = std::move(split.heldBack);
  }

  // Weighting. Global and per-OTU weighting use every selected sequence now.
  if (o.optWeighting != WeightingScheme::None) checkSequences(pairs, selected);
  std::vector<WeightedPair> plain;
  plain.reserve(selected.size());
  for (std::size_t i : selected) plain.push_back({pairs[i].otu, pairs[i].seq, 1});
  std::vector<WeightedPair> trainingSet;
  switch (o.optWeighting) {
    case WeightingScheme::None:
      trainingSet = std::move(plain);
      break;
    case WeightingScheme::Global:
      trainingSet = henikoffWeightSeqs(plain);
      break;
    case WeightingScheme::OTU:
      trainingSet = henikoffWeightSeqsByOTU(plain);
      break;
  }
  // The held-back sequences are written last; they are checked before anything is written.
  checkSequences(pairs, heldBack);

  const bool wrote = defaultMode(o, pairs, selected, trainingSet, tree);

  // The test set, after the model line.
  if (o.optMode == Mode::LeaveOneOut) {
    std::vector<std::pair<std::string_view, std::string_view>> held;
    for (std::size_t i : heldBack) held.push_back({pairs[i].otu, pairs[i].seq});
    err().write(leftOutPairs2FastA<std::pair<std::string_view, std::string_view>>(held));
    err().put('\n');
  }
  // A refused model is a failed run: a pipeline must not go on without one. Any leaf
  // without sequences refuses the model, one with the empty name too.
  return wrote ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
  GetOptResult<Effect> parsed = getOptOrFail(options(), args, kUsage);
  if (parsed.positional.size() != 2) {
    out().write(kUsage);
    out().put('\n');
    return 0;
  }
  const Options o = applyEffects(parsed.effects, defOptions);
  if (o.optHelp) {
    out().write(kUsage);
    out().put('\n');
    return 0;
  }
  return trainerRun(o, parsed.positional[0], parsed.positional[1]);
}

}  // namespace quorix::train

int main(int argc, char** argv) { return quorix::runMain(argc, argv, quorix::train::run); }
