// Model: the model records and the model file, building the model tree, scoring and
// descent. What neither program calls is in ModelExtras.h.
//
// A Model is the scoring matrix of one node of the model tree: per alignment column, the
// score round(1000 * log10 p) of every residue that occurs there with frequency p. A
// RawModel carries the frequencies from which the balanced builder averages its inner
// nodes. A Classifier (model tree + score distribution) is what the model file holds, as
// one line in the value text notation (Notation.h).
//
// Building. Frequencies are single-precision repeated sums: a residue that occurs k times
// among the n characters of a column holds d + (d + (... + d)) (k terms, d = 1/n), which
// is not k/n rounded. Only n and k matter, so the builders count residues per column and
// never copy sequence texts: a pair repeated k times (sequence weighting) is one
// WeightedPair with count k, and an unbalanced inner node sums its children's per-column
// counts. The plain versions of the named steps (col2tightDistribution over a column's
// characters, tightRawProbMatrix over a list of sequences, mergeR, mergeBalancedR) stay
// available and the fast builders are tested against them.
//
// Scoring. A sequence scores the sum over positions i < min(length, columns) of column i's
// score for its residue, -4000 when the residue is absent; 64-bit sums wrap. The descent
// moves from the root to the child with the best score, the later child winning ties. The
// fast forms score a child as the all-background sequence's score (kept per matrix in a
// DescentIndex) plus corrections where the sequence differs from that residue, which for
// aligned sequences ('-' in most columns) is a small share of the columns.
//
// The code: ModelBuild.cpp (the sequence table, frequencies and scores, counting residues,
// the builders), ModelScore.cpp (scoring, the descent and its index), ModelFile.cpp (the
// text forms and the model file, with its fast scan of the trainer's form); ModelDetail.h
// holds what they share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Cdf.h"
#include "Notation.h"
#include "QuorixTypes.h"
#include "Trees.h"

namespace quorix {

class OutStream;

// ---------------------------------------------------------------------------------------
// Records

struct Model {
  std::string name;               // OTU name at a leaf; "" or the tree's label inside
  Matrix<std::int64_t> matrix;    // one column per alignment position
};

struct RawModel {
  std::string otuName;
  Matrix<float> rawMatrix;        // residue frequencies
};

struct Classifier {
  RoseTree<Model> modelTree;
  EmpiricalCDF<std::int64_t> scoreCDF;
};

template <>
struct Show<Model> {
  static void write(TextOut& o, const Model& m, int prec);
};
template <>
struct Read<Model> {
  static bool read(Reader& r, int prec, Model& m);
};
template <>
struct Show<RawModel> {
  static void write(TextOut& o, const RawModel& m, int prec);
};
template <>
struct Read<RawModel> {
  static bool read(Reader& r, int prec, RawModel& m);
};
template <>
struct Show<Classifier> {
  static void write(TextOut& o, const Classifier& c, int prec);
};
template <>
struct Read<Classifier> {
  static bool read(Reader& r, int prec, Classifier& c);
};

// Opens the model file (the open error is fatal at once), then reads it as one Classifier
// followed by whitespace only. The text is decoded and parsed as it streams in, so a model
// of hundreds of megabytes is never held whole as text. Undecodable bytes are fatal when
// the parse reaches them; text that is not exactly one Classifier is fatal with
// "Prelude.read: no parse".
Classifier loadClassifier(const std::string& path);

// Writes the model file line, «Classifier {modelTree = ..., scoreCDF = ...}» and a line
// feed, streaming it while it is produced: the model tree first, then the distribution.
void writeClassifier(OutStream& os, const RoseTree<Model>& modelTree,
                     const EmpiricalCDF<std::int64_t>& scoreCDF);

// ---------------------------------------------------------------------------------------
// Training data and the sequence table

// A training pair: (OTU name, aligned sequence).
using OtuSeqPair = std::pair<std::string, std::string>;

// A training pair occurring count times in the training list (count <= 0: not at all).
// The views point into texts that outlive the builder call.
struct WeightedPair {
  std::string_view otu;
  std::string_view seq;
  std::int64_t count = 1;
};

// Every pair once, in order.
std::vector<WeightedPair> unweightedPairs(std::span<const OtuSeqPair> pairs);

// A sequence standing for count equal sequences.
struct CountedSeq {
  std::string_view seq;
  std::int64_t count = 1;
  bool operator==(const CountedSeq&) const = default;
};
// A list of sequences; its length is the sum of the counts.
using SeqList = std::vector<CountedSeq>;
// OTU name -> that OTU's sequences, the last pair of the OTU first.
using SeqTable = std::map<std::string, SeqList, std::less<>>;
// A node's payload after the lookup: (name, sequences).
using NamedSeqs = std::pair<std::string, SeqList>;

// The sequence table: pairs walked in order, a later pair put in front of its OTU's list.
SeqTable pairs2AlnMap(std::span<const WeightedPair> pairs);
// (name, the table's entry for name), or (name, []) when it has none.
NamedSeqs seqLookup(const SeqTable& table, const std::string& name);

// The sequences of a list, each repeated by its count.
std::vector<std::string_view> expandSeqList(const SeqList& seqs);

// ---------------------------------------------------------------------------------------
// Building steps

// The frequency column of a column's characters c1..cn (n >= 1): d = 1/n in single
// precision; a residue's first occurrence stores d, each further one replaces v by d + v.
// The small probability is not used.
Column<float> col2tightDistribution(float smallProb, std::span<const Residue> column);

// The frequency matrix of a list of sequences: column j holds the j-th character of every
// sequence that reaches it, in list order (plain transposition).
Matrix<float> tightRawProbMatrix(float smallProb, const std::vector<std::string_view>& seqs);

// The k-fold repeated single-precision sum d + (d + ... + d); k >= 1.
float repeatedSum(float d, std::int64_t k);

// The score of frequency p: q = logf(p) / logf(10), v = q * scale in single precision,
// rounded half to even, as a 64-bit integer.
std::int64_t frequencyScore(float p, std::int64_t scale);

// A RawModel named name with the frequency matrix of the sequences (counted, not copied).
RawModel pair2RawModel(float smallProb, const NamedSeqs& node);
// The Model with the same name and every frequency turned into its score.
Model rawModel2Model(float smallProb, std::int64_t scale, const RawModel& raw);
// pair2RawModel followed by rawModel2Model.
Model pair2tightModel(float smallProb, std::int64_t scale, const NamedSeqs& node);

// Inner nodes take their own label and the sequences of their children, in child order.
RoseTree<NamedSeqs> mergeR(const RoseTree<NamedSeqs>& tree);
// Inner nodes become ("", averageRPD of their children's frequency matrices).
RoseTree<RawModel> mergeBalancedR(const RoseTree<RawModel>& tree);

// The default builder: leaves from their OTU's sequences, inner nodes the average of their
// children's frequencies (each child weighs 1/m), named "".
RoseTree<Model> balancedModelRTree(float smallProb, std::int64_t scale, std::span<const WeightedPair> pairs,
                                   const RoseTree<std::string>& tree);
RoseTree<Model> balancedModelRTree(float smallProb, std::int64_t scale, std::span<const OtuSeqPair> pairs,
                                   const RoseTree<std::string>& tree);

// The unbalanced builder: every node from all sequences of its subtree's leaves; inner
// nodes keep the tree's label.
RoseTree<Model> pairs2tightModelRTree(float smallProb, std::int64_t scale, std::span<const WeightedPair> pairs,
                                      const RoseTree<std::string>& tree);
RoseTree<Model> pairs2tightModelRTree(float smallProb, std::int64_t scale, std::span<const OtuSeqPair> pairs,
                                      const RoseTree<std::string>& tree);

// ---------------------------------------------------------------------------------------
// Scoring and descent

inline constexpr std::int64_t kAbsentResidueScore = -4000;

// Sum over positions i < min(length, columns) of column i's score for residue i, d when
// absent; wraps modulo 2^64.
std::int64_t tightMatrixScore(std::int64_t d, const Matrix<std::int64_t>& matrix, std::string_view seq);

// (leaf name, leaf score) of the descent: at every inner node the child with the greatest
// score on its own matrix, the later child on ties. The straightforward form: every child
// is scored over all of its columns (the reference of the fast forms below).
std::pair<std::string, std::int64_t> tightModelRTreeScore(const RoseTree<Model>& tree, std::string_view seq);

// What the fast descent needs beside a tree, built once from it: for every node's matrix
// the score of the all-background sequence (every position the background residue) over
// all of its columns and over every multiple of 64 columns. A sequence then costs, per
// child, that sum plus a correction at each position where it differs from the
// background: the sums wrap modulo 2^64, so the result is the straight sum's. The tree
// must outlive the index and stay unchanged.
//
// With side-by-side columns the index also holds, for every inner node whose kids'
// matrices have equal column counts, ASCII residues and values within +-16383 (as a
// trainer writes them), the kids' corrections arranged by column: per column, the
// residues other than the background that occur there in any kid, and per such residue
// (and one more row for every other residue) the correction of every kid, in 16 bits.
// The descent then scores all kids of a node at one position together: it finds the
// residue's row, reads one or two cache lines and adds the row to the kids' sums, without
// a search per kid. A node whose copy would take more than half its kids' own size is
// left out. Without side-by-side columns (scoring many sequences at once, which mostly
// cover every column) the checkpoints are left out too.
struct DescentIndex {
  DescentIndex(const RoseTree<Model>& tree, Residue background, bool sideBySide);

  struct Node {
    std::uint64_t total = 0;      // the all-background score over every column
    std::size_t checkpoints = 0;  // its sums over columns [0, 64k), k = 1, 2, ..., here (if kept)
    std::size_t firstKid = 0;     // the node number of kid 0; the kids are consecutive
    bool sideBySide = false;      // its kids' columns are in kidColumns:
    std::size_t columns = 0;      // the kids' column count
    std::size_t starts = 0;       // in columnStarts: per column, where its records start
    std::size_t bytes = 0;        // in kidColumns: where the node's records start
  };
  const RoseTree<Model>* tree;
  Residue background;
  std::size_t maxColumns = 0;  // of the longest matrix
  std::vector<Node> nodes;     // breadth first: the root is node 0
  bool checkpointed;
  std::vector<std::uint64_t> checkpoints;
  // Per column of such a node: the number u of residues, the u residues, then u + 1 rows
  // of one 16-bit correction per kid (low byte first): the row of any residue not listed,
  // then the rows of the listed ones.
  std::vector<std::uint8_t> kidColumns;
  std::vector<std::uint32_t> columnStarts;  // columns + 1 per node, from the node's bytes
};

// tightModelRTreeScore on an index of the tree: the same result, at a cost per child of
// the sequence's positions that differ from the index's background residue.
std::pair<std::string, std::int64_t> tightModelRTreeScore(const DescentIndex& index, std::string_view seq);

// tightModelRTreeScore of every sequence, as (the leaf's name, score): the same results,
// computed node by node for all sequences together (much faster for many sequences), with
// the sequences' most common residue as the background. The name pointers point into the
// tree.
std::vector<std::pair<const std::string*, std::int64_t>> tightModelRTreeScores(const RoseTree<Model>& tree,
                                                                               std::span<const std::string_view> seqs);

}  // namespace quorix
