// quorix: classifies query sequences with a model written by quorix_train.
//
// The run, in order: parse the options (an option error ends it with status 1 before
// anything is opened); print the help text when the positional count is not two or -h is
// given; open the query file; load and parse the whole model file (a bad model ends the run
// before any query is read); then stream the query records one at a time: align each to
// the root model's matrix (unless -A), descend the model tree (flattened to a star with
// -a), look the leaf's score up in the training-score distribution and write one line
// (only for mismatches with -x). A line is written before the next record is read, so the
// lines of earlier queries are out when a later record or undecodable bytes end the run.
//
// Memory: the model, the star tree (built by moving the loaded leaves, not copying them),
// the profile tables, and the current record with its alignment buffers, which are reused
// from query to query. A query whose alignment alone needs more than the machine's memory
// (or the process's limit) ends the run with a message naming it, after the earlier lines.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Align.h"
#include "Cdf.h"
#include "FastA.h"
#include "Fatal.h"
#include "GetOpt.h"
#include "Model.h"
#include "Notation.h"
#include "TextIO.h"
#include "Trees.h"
#include "Utf8.h"

namespace quorix {
namespace {

// The result for one query. header and sequence point into the record and the alignment
// buffer of the query being handled.
struct QueryResult {
  std::string_view header;
  std::string_view predicted;  // the leaf's name
  std::int64_t score = 0;
  std::string_view sequence;   // the aligned query, or with -A the sequence as read
};

using ResultFilter = bool (*)(const QueryResult&);

bool everyResult(const QueryResult&) { return true; }
// -x: the header and the prediction differ (whole texts, case-sensitive).
bool mismatchOnly(const QueryResult& r) { return r.header != r.predicted; }

struct Options {
  ResultFilter optResFilter = everyResult;
  bool optAlign = true;
  bool optWithSeq = false;
  bool optStar = false;
  bool optHelp = false;
};

const Options defaultOptions{};

using Effect = std::function<Options(Options)>;

// The option table. -A carries the description of -x: the table printed with option errors
// shows it so.
const std::vector<OptDescr<Effect>>& optionTable() {
  static const std::vector<OptDescr<Effect>> table{
      flagOption<Effect>('A', "dont-align", [](Options o) { o.optAlign = false; return o; },
           "cross-validate: show only mismatches"),
      flagOption<Effect>('s', "with-sequence", [](Options o) { o.optWithSeq = true; return o; }, "show aligned sequence"),
      flagOption<Effect>('h', "help", [](Options o) { o.optHelp = true; return o; }, "show help message and exit"),
      flagOption<Effect>('x', "cross-validate", [](Options o) { o.optResFilter = mismatchOnly; return o; },
           "cross-validate: show only mismatches"),
      flagOption<Effect>('a', "star-shaped", [](Options o) { o.optStar = true; return o; }, "convert tree to star topology"),
  };
  return table;
}

// The help text, 35 lines. Line 5 ends with a blank; the usage line is fixed text.
constexpr std::string_view helpText =
    "quorix - assign sequences to OTUs with a model trained by quorix_train\n"
    "\n"
    "Usage: quorix [-Aasvx] <queries> <model>\n"
    "\n"
    "'queries' is the name of a FastA file containing the sequences to classify, \n"
    "and 'model' is the name of a file containing a model produced by quorix_train.\n"
    "\n"
    "Output\n"
    "......\n"
    "\n"
    "The program ouputs the query label, predicted OTU label, score, and cumulative\n"
    "probability; if option -s is passed the aligned sequence is also shown. Example:\n"
    "\n"
    "\tA0Q0B0_CLONN\tClostridium\t-110611\t0.98\n"
    "\tA0RIG4_BACAH\tBacillus\t-120641\t0.81\n"
    "\tA1HTQ9_9FIRM\tClostridium\t-184297\t0.63\n"
    "\t...\n"
    "\n"
    "Where `A0Q0B0_CLONN` is classified as Clostridium, etc. The\n"
    "score is the log-likelihood of the most likely matrix (multiplied by a constant\n"
    "and rounded to the nearest integer, to speed up computation and avoid\n"
    "underflows).  The cumulative probability is the fraction of sequences in the\n"
    "training alignment that have a lower score, e.g. a value of 0.75 means that\n"
    "one-fourth of the training sequences yield a higher score.\n"
    "\n"
    "Options\n"
    ".......\n"
    "\n"
    "\t-A: don't align the sequences (faster, but the sequences should already\n"
    "\t    be aligned)\n"
    "\t-s: show the aligned sequence\n"
    "\t-x: cross-validate - show the classification iff the predicted OTU does\n"
    "\t    NOT match the sequence label. Used e.g. to find misclassified\n"
    "\t    sequences. Only makes sense if the query sequences are labeled\n"
    "\t    with the OTU names of the training set.\n";

int printHelp() {
  out().write(helpText);
  out().put('\n');
  return 0;
}

// The star tree of a loaded model tree, taking the leaves' models over instead of copying
// them (the same tree as toStarTree gives; a model tree's leaves hold most of its memory).
// A single leaf x gives x[x], the one case that copies a model.
RoseTree<Model> starByMove(RoseTree<Model>&& tree) {
  if (tree.isLeaf()) {
    Model copy = tree.rTreeData;
    std::vector<RoseTree<Model>> kids;
    kids.emplace_back(std::move(copy));
    return RoseTree<Model>(std::move(tree.rTreeData), std::move(kids));
  }
  std::vector<RoseTree<Model>> leaves;
  // Left to right: children are pushed last first, so the leftmost is taken next.
  std::vector<RoseTree<Model>*> todo;
  for (auto it = tree.kids.rbegin(); it != tree.kids.rend(); ++it) todo.push_back(&*it);
  while (!todo.empty()) {
    RoseTree<Model>* t = todo.back();
    todo.pop_back();
    if (t->isLeaf()) {
      leaves.emplace_back(std::move(t->rTreeData));
      continue;
    }
    for (auto it = t->kids.rbegin(); it != t->kids.rend(); ++it) todo.push_back(&*it);
  }
  return RoseTree<Model>(std::move(tree.rTreeData), std::move(leaves));
}

// header TAB predicted TAB score TAB probability [TAB sequence] newline.
void buildLine(const QueryResult& r, float probability, bool withSeq, std::string& line) {
  line.clear();
  line.append(r.header);
  line.push_back('\t');
  line.append(r.predicted);
  line.push_back('\t');
  line.append(std::to_string(r.score));
  line.push_back('\t');
  line.append(floatText(probability));
  if (withSeq) {
    line.push_back('\t');
    line.append(r.sequence);
  }
  line.push_back('\n');
}

int run(const std::vector<std::string>& args) {
  GetOptResult<Effect> parsed = getOptOrFail(optionTable(), args, helpText);
  if (parsed.positional.size() != 2) return printHelp();
  const Options opts = applyEffects(parsed.effects, defaultOptions);
  if (opts.optHelp) return printHelp();

  const std::string& queryPath = parsed.positional[0];
  const std::string& modelPath = parsed.positional[1];
  TextInput queries = TextInput::open(queryPath);
  Classifier classifier = loadClassifier(modelPath);

  const RoseTree<Model> tree =
      opts.optStar ? starByMove(std::move(classifier.modelTree)) : std::move(classifier.modelTree);
  const EmpiricalCDF<std::int64_t>& scoreCDF = classifier.scoreCDF;
  // Aligned queries hold the gap '-' in every column they do not reach.
  const DescentIndex index(tree, '-', true);
  std::optional<Profile> profile;
  if (opts.optAlign) profile.emplace(defScoring, tree.rTreeData.matrix);
  const MemoryBound memory = memoryBound();

  FastAReader records(std::move(queries));
  AlignWorkspace ws;
  std::string aligned, line;
  while (std::optional<FastA> rec = records.next()) {
    const std::string& header = rec->header();  // asked first: it fails first
    const std::string& sequence = rec->sequence();
    std::string_view scored = sequence;
    if (profile) {
      requireAlignmentMemory(*profile, utf8::length(sequence), header, memory);
      msalign(*profile, sequence, ws, aligned);
      scored = aligned;
    }
    std::pair<std::string, std::int64_t> leaf = tightModelRTreeScore(index, scored);
    QueryResult result{header, leaf.first, leaf.second, scored};
    if (!opts.optResFilter(result)) continue;
    buildLine(result, ecdf(scoreCDF, result.score), opts.optWithSeq, line);
    out().write(line);
  }
  return 0;
}

}  // namespace
}  // namespace quorix

int main(int argc, char** argv) { return quorix::runMain(argc, argv, quorix::run); }
