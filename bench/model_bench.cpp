// model_bench: times the model module on a reference made by gen_reference.
//
//   model_bench <dir> [balanced] [unbalanced] [score] [write] [load]
//
// Reads <dir>/reference.fasta and <dir>/tree.nwk, then runs the phases named (all when none
// is named): building the balanced and the unbalanced model tree, scoring every training
// sequence by descent (on the balanced tree; all together, as the trainer does, and with
// "score" also one by one, as the classifier does), writing the model file to
// <dir>/model.txt and loading it back (checked against what was written). Each phase prints its wall time and
// the process's peak resident memory so far; run one builder alone to see its own peak.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "Cdf.h"
#include "FastA.h"
#include "Model.h"
#include "TextIO.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Linux gives ru_maxrss in KiB, so dividing by 1024 yields whole MiB, rounded down. The value is a
// high-water mark: memory freed between phases never lowers it.
long peakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// Decimal megabytes (1e6 bytes), unlike the MiB used for memory. A failed stat gives 0.0, so the
// figure prints as zero and the run goes on.
double fileMB(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / 1e6 : 0.0;
}

// The generator's Newick: names, commas and parentheses, ended by ';'.
quorix::RoseTree<std::string> readTree(const std::string& path) {
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // A stack of child lists, one per parenthesis still open, above a bottom list that receives the
  // finished root. For "((a,b),c);" the inner ')' turns [a, b] into an unnamed node in the list
  // above, c joins it there, and the outer ')' puts the root into the bottom list.
  std::vector<std::vector<quorix::RoseTree<std::string>>> open(1);
  std::string name;
  bool pendingLeaf = false;
  // A delimiter right after ')' has no name pending, so it adds no leaf; without the flag,
  // "(a,b),c" would gain an empty leaf after the inner node.
  auto endLeaf = [&] {
    if (pendingLeaf) open.back().emplace_back(name);
    name.clear();
    pendingLeaf = false;
  };
  for (char c : text) {
    if (c == '(') {
      open.emplace_back();
    } else if (c == ',' || c == ')' || c == ';') {
      endLeaf();
      if (c == ')') {
        // The children are moved out before pop_back destroys their list; after the pop, back() is
        // the list of the enclosing node.
        auto kids = std::move(open.back());
        open.pop_back();
        open.back().emplace_back("", std::move(kids));
      }
      if (c == ';') break;
    } else if (c != '\n') {
      name.push_back(c);
      pendingLeaf = true;
    }
  }
  // Relies on the text holding a complete tree, since front() needs an element in the bottom list.
  return std::move(open.back().front());
}

bool sameFiles(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    fa.read(x.data(), static_cast<std::streamsize>(x.size()));
    fb.read(y.data(), static_cast<std::streamsize>(y.size()));
    // The counts are compared first, so memcmp sees only bytes that both reads delivered. Two
    // equal files of 2.5 MiB match in chunks of 1, 1 and 0.5 MiB, and the fourth read, of 0 bytes
    // on both sides, ends the loop.
    if (fa.gcount() != fb.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(fa.gcount())) != 0)
      return false;
    if (fa.gcount() == 0) return true;
  }
}

void writeModelFile(const std::string& path, const quorix::RoseTree<quorix::Model>& tree,
                    const quorix::EmpiricalCDF<std::int64_t>& cdf) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  {
    // The inner block ends the stream's lifetime before the descriptor it writes to is closed.
    quorix::OutStream os(fd);
    quorix::writeClassifier(os, tree, cdf);
    os.flush();
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: model_bench <dir> [balanced] [unbalanced] [score] [write] [load]\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::set<std::string> phases(argv + 2, argv + argc);
  auto want = [&](const char* p) { return phases.empty() || phases.count(p); };

  try {
    auto t0 = Clock::now();
    std::vector<quorix::OtuSeqPair> pairs;
    {
      quorix::FastAReader reader(quorix::TextInput::open(dir + "/reference.fasta"));
      while (auto rec = reader.next()) {
        std::string h = rec->header();
        pairs.emplace_back(std::move(h), std::move(*rec).sequence());
      }
    }
    quorix::RoseTree<std::string> tree = readTree(dir + "/tree.nwk");
    std::vector<quorix::WeightedPair> training = quorix::unweightedPairs(pairs);
    std::printf("input: %zu pairs, %zu columns, read in %.2f s, peak %ld MiB\n", pairs.size(),
                pairs.empty() ? 0 : pairs[0].second.size(), seconds(t0), peakMiB());

    quorix::RoseTree<quorix::Model> balanced;
    if (want("balanced") || want("score") || want("write") || want("load")) {
      auto t = Clock::now();
      balanced = quorix::balancedModelRTree(1.0e-4f, 1000, training, tree);
      std::printf("balancedModelRTree: %.2f s, peak %ld MiB\n", seconds(t), peakMiB());
    }
    if (want("unbalanced")) {
      auto t = Clock::now();
      quorix::RoseTree<quorix::Model> u = quorix::pairs2tightModelRTree(1.0e-4f, 1000, training, tree);
      std::printf("pairs2tightModelRTree: %.2f s, peak %ld MiB\n", seconds(t), peakMiB());
    }
    quorix::EmpiricalCDF<std::int64_t> cdf;
    if (want("score") || want("write") || want("load")) {
      // The file's distribution comes from the scores all together; one by one only when the
      // scoring itself is timed.
      auto t = Clock::now();
      std::vector<std::string_view> seqs;
      for (const auto& p : training) seqs.push_back(p.seq);
      auto together = quorix::tightModelRTreeScores(balanced, seqs);
      double s2 = seconds(t);
      std::vector<std::int64_t> scores;
      scores.reserve(training.size());
      for (const auto& p : together) scores.push_back(p.second);
      if (want("score")) {
        t = Clock::now();
        for (std::size_t i = 0; i < training.size(); ++i)
          if (quorix::tightModelRTreeScore(balanced, training[i].seq).second != scores[i]) {
            std::printf("tightModelRTreeScores DIFFERS at sequence %zu\n", i);
            return 1;
          }
        std::printf("tightModelRTreeScore of %zu sequences one by one: %.2f s\n", training.size(), seconds(t));
      }
      cdf = quorix::empiricalCdf(std::move(scores));
      std::printf("tightModelRTreeScores of %zu sequences all together: %.2f s (%zu distinct scores)\n", training.size(),
                  s2, cdf.cdfMap.size());
    }
    const std::string model = dir + "/model.txt";
    if (want("write") || want("load")) {
      auto t = Clock::now();
      writeModelFile(model, balanced, cdf);
      double s = seconds(t);
      std::printf("writeClassifier: %.1f MB in %.2f s, %.0f MB/s\n", fileMB(model), s, fileMB(model) / s);
    }
    if (want("load")) {
      balanced = {};
      auto t = Clock::now();
      quorix::Classifier c = quorix::loadClassifier(model);
      double s = seconds(t);
      std::printf("loadClassifier: %.1f MB in %.2f s, %.0f MB/s, peak %ld MiB\n", fileMB(model), s,
                  fileMB(model) / s, peakMiB());
      const std::string again = dir + "/model.again.txt";
      writeModelFile(again, c.modelTree, c.scoreCDF);
      bool same = sameFiles(model, again);
      ::unlink(again.c_str());
      std::printf("reloaded model %s the written one\n", same ? "equals" : "DIFFERS FROM");
      if (!same) return 1;
    }
  } catch (const quorix::FatalError& e) {
    std::fprintf(stderr, "model_bench: %s\n", e.message.c_str());
    return 1;
  }
  return 0;
}
