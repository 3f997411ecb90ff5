// classifier_bench: the whole classifier run (model load, alignment, descent, output lines)
// of the built quorix program on the synthetic reference, timed from outside.
//
//   classifier_bench <dir> [--quorix PATH]
//
// <dir> holds queries.fasta (gen_reference) and model.txt (model_bench or quorix_train).
// Writes query sets into <dir>/bench-*.fasta, all cut from the generated queries:
//   long:  1,000 queries of 1,500 characters (a query continued by the next one, cut);
//   reads: 10,000 reads of 250 characters (ten windows of each query, fixed seed);
//   short run of the long set with 100 queries, to show memory flat in the query count;
//   empty: no query, the model load alone.
// For each run it prints the wall time, queries per second, cells per second (query length
// times profile columns, over the whole run, model load included, and over the time after
// the load) and the peak resident memory of the process. A run of quorix that fails is
// reported instead of its figures, and the exit status is then 1.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> sequences(const std::string& fasta) {
  std::vector<std::string> out;
  std::istringstream in(fasta);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] == '>') out.emplace_back();
    else if (!out.empty()) out.back() += line;
  }
  return out;
}

// The number of columns of the root model's matrix: the entries of the first "matrix = [".
// The root comes first in the file, so only its beginning is read.
std::size_t rootColumns(const std::string& modelPath) {
  std::ifstream f(modelPath, std::ios::binary);
  std::string text(64 << 20, '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(f.gcount()));
  std::size_t p = text.find("matrix = [");
  if (p == std::string::npos) return 0;
  std::size_t i = p + 10, columns = 0;
  int depth = 1;
  if (i < text.size() && text[i] == ']') return 0;
  columns = 1;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {  // a residue literal: skip it (it may hold '[', ']' or ',')
      i = text.find('\'', i + (text[i + 1] == '\\' ? 3 : 2));
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '[') ++depth;
    if (c == ']' && --depth == 0) return columns;
    if (c == ',' && depth == 1) ++columns;
  }
  return columns;
}

void writeFasta(const std::string& path, const std::vector<std::string>& seqs) {
  std::ofstream f(path, std::ios::binary);
  for (std::size_t k = 0; k < seqs.size(); ++k) f << ">q" << k << "\n" << seqs[k] << "\n";
}

struct Outcome {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;  // exit status; -1 when it could not start, 128 + n when killed by signal n
};

// False, with the failure on standard error, when the run did not end with status 0: its
// figures would time a failure.
bool succeeded(const Outcome& o, const std::string& queries) {
  if (o.status == 0) return true;
  if (o.status < 0) std::fprintf(stderr, "classifier_bench: quorix could not be started for %s\n", queries.c_str());
  else if (o.status >= 128) std::fprintf(stderr, "classifier_bench: quorix was killed by signal %d on %s\n", o.status - 128, queries.c_str());
  else std::fprintf(stderr, "classifier_bench: quorix failed with status %d on %s\n", o.status, queries.c_str());
  return false;
}

Outcome runQuorix(const std::string& quorix, const std::string& queries, const std::string& model) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{quorix, queries, model};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid;
  Outcome o;
  if (posix_spawn(&pid, quorix.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return o;
  }
  int st = 0;
  rusage ru{};
  wait4(pid, &st, 0, &ru);
  o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  o.peakKiB = ru.ru_maxrss;
  o.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  posix_spawn_file_actions_destroy(&fa);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: classifier_bench <dir> [--quorix PATH]\n");
    return 1;
  }
  const std::string dir = argv[1];
  std::string quorix = QUORIX_BIN;
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--quorix") quorix = argv[++i];
  const std::string model = dir + "/model.txt";

  std::vector<std::string> qs = sequences(slurp(dir + "/queries.fasta"));
  if (qs.empty()) {
    std::fprintf(stderr, "no queries in %s/queries.fasta\n", dir.c_str());
    return 1;
  }
  std::vector<std::string> longSet, shortSet, reads;
  for (std::size_t k = 0; k < 1000; ++k) {
    std::string s = qs[k % qs.size()] + qs[(k + 1) % qs.size()];
    s.resize(1500);
    longSet.push_back(s);
  }
  shortSet.assign(longSet.begin(), longSet.begin() + 100);
  std::mt19937_64 rng(1);
  for (std::size_t k = 0; k < 10000; ++k) {
    const std::string& q = qs[k / 10 % qs.size()];
    std::size_t at = q.size() > 250 ? rng() % (q.size() - 250) : 0;
    reads.push_back(q.substr(at, 250));
  }
  writeFasta(dir + "/bench-long.fasta", longSet);
  writeFasta(dir + "/bench-short.fasta", shortSet);
  writeFasta(dir + "/bench-reads.fasta", reads);
  writeFasta(dir + "/bench-empty.fasta", {});

  const std::size_t m = rootColumns(model);
  std::printf("profile columns: %zu; model file: %s\n", m, model.c_str());

  Outcome load = runQuorix(quorix, dir + "/bench-empty.fasta", model);
  if (!succeeded(load, dir + "/bench-empty.fasta")) return 1;
  std::printf("%-34s %7.2f s  peak %6.0f MiB  (status %d)\n", "model load only", load.seconds, load.peakKiB / 1024.0,
              load.status);
  struct Set {
    const char* name;
    std::string file;
    std::size_t count, length;
  } sets[] = {{"1,000 queries x 1,500 characters", dir + "/bench-long.fasta", 1000, 1500},
              {"10,000 reads x 250 characters", dir + "/bench-reads.fasta", 10000, 250},
              {"100 queries x 1,500 characters", dir + "/bench-short.fasta", 100, 1500}};
  bool allRan = true;
  for (const Set& s : sets) {
    Outcome o = runQuorix(quorix, s.file, model);
    if (!succeeded(o, s.file)) {
      allRan = false;
      continue;
    }
    const double cells = double(s.count) * double(s.length) * double(m);
    const double after = o.seconds - load.seconds;
    std::printf("%-34s %7.2f s  peak %6.0f MiB  %8.1f queries/s  %.3g cells/s (whole run)  %.3g cells/s "
                "(after load)  (status %d)\n",
                s.name, o.seconds, o.peakKiB / 1024.0, s.count / o.seconds, cells / o.seconds,
                after > 0 ? cells / after : 0.0, o.status);
  }
  return allRan ? 0 : 1;
}
