// Writing and reading a large value shaped like a model file: lists of matrices whose
// columns are «fromList [('A',-301),('C',0),...]», the bulk of every model file. Reports
// bytes per second of text; run with --benchmark_min_time=... for steadier figures.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <random>

#include "Notation.h"
#include "QuorixTypes.h"
#include "TextIO.h"

namespace quorix {
namespace {

using Models = std::vector<Matrix<std::int64_t>>;

// About 110 MB of text: 100 matrices of 25,000 columns with 1 to 5 entries each.
const Models& sample() {
  static const Models m = [] {
    std::mt19937_64 rng(7);
    const char32_t residues[] = {'-', 'A', 'C', 'G', 'T', 'U'};
    Models all(100);
    for (auto& mat : all) {
      for (int j = 0; j < 25000; ++j) {
        int n = 1 + static_cast<int>(rng() % 5);
        int first = static_cast<int>(rng() % 2);
        for (int i = 0; i < n && first + i < 6; ++i)
          mat.pushEntry(residues[first + i], -static_cast<std::int64_t>(rng() % 1500));
        mat.closeColumn();
      }
    }
    return all;
  }();
  return m;
}

const std::string& sampleText() {
  static const std::string t = showText(sample());
  return t;
}

void BM_Write(benchmark::State& state) {
  const Models& m = sample();
  sampleText();
  std::size_t bytes = 0;
  for (auto _ : state) {
    TextOut o;
    o.str().reserve(sampleText().size() + 1);
    show(o, m);
    bytes += o.str().size();
    benchmark::DoNotOptimize(o.str().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// Into a sink on /dev/null: the trainer's path to its standard output.
void BM_WriteToSink(benchmark::State& state) {
  const Models& m = sample();
  sampleText();
  int fd = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) {
    OutStream os(fd);
    TextOut o(os);
    show(o, m);
    o.flush();
    os.flush();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sampleText().size()));
}

void BM_Read(benchmark::State& state) {
  const std::string& text = sampleText();
  for (auto _ : state) {
    Reader r(text);
    Models m;
    if (!readValue(r, 0, m) || !r.atEnd()) state.SkipWithError("no parse");
    benchmark::DoNotOptimize(m.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// From a file through TextInput, in pieces: the model loader's path.
void BM_ReadStream(benchmark::State& state) {
  std::setlocale(LC_ALL, "C.UTF-8");
  initTextEncoding();
  std::string path = "/tmp/quorix_notation_bench.txt";
  std::ofstream(path, std::ios::binary) << sampleText();
  for (auto _ : state) {
    TextInput in = TextInput::open(path);
    Reader r(in);
    Models m;
    if (!readValue(r, 0, m) || !r.atEnd()) state.SkipWithError("no parse");
    benchmark::DoNotOptimize(m.data());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sampleText().size()));
}

void BM_FloatText(benchmark::State& state) {
  std::mt19937 rng(3);
  std::vector<float> v(4096);
  for (float& x : v) x = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(floatText(v[i++ & 4095]));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteToSink)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadStream)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatText);

}  // namespace
}  // namespace quorix

BENCHMARK_MAIN();
