// trainer_bench: times whole quorix_train runs on the synthetic reference (gen_reference).
//
//   trainer_bench <dir> [options...]
//
// Without options it runs the two configurations that matter, the defaults (global
// weighting, balanced) and "-B -w o"; with options it runs that one configuration. Each run
// reads <dir>/reference.fasta and <dir>/tree.nwk and writes its model to <dir>/model-<n>.txt
// and its standard error to <dir>/stderr-<n>.txt;
// the wall time, the CPU time and the peak resident memory of the child are reported.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace {

int runOnce(const std::string& dir, const std::vector<std::string>& opts, int n) {
  std::string out = dir + "/model-" + std::to_string(n) + ".txt";
  std::string errOut = dir + "/stderr-" + std::to_string(n) + ".txt";
  std::vector<std::string> args = {QUORIX_TRAIN_BIN};
  args.insert(args.end(), opts.begin(), opts.end());
  args.push_back(dir + "/reference.fasta");
  args.push_back(dir + "/tree.nwk");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::perror("posix_spawn");
    return 1;
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  posix_spawn_file_actions_destroy(&fa);

  std::string label;
  for (const auto& o : opts) label += o + " ";
  if (label.empty()) label = "(defaults) ";
  double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  std::printf("%-22s exit %d  wall %6.2f s  cpu %6.2f s  peak RSS %7.1f MB  -> %s\n", label.c_str(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1, wall, cpu, ru.ru_maxrss / 1024.0, out.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <dir> [quorix_train options...]\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  std::vector<std::vector<std::string>> configs;
  if (argc > 2) configs.push_back(std::vector<std::string>(argv + 2, argv + argc));
  else configs = {{}, {"-B", "-w", "o"}};
  int failures = 0;
  for (std::size_t i = 0; i < configs.size(); ++i) failures += runOnce(dir, configs[i], static_cast<int>(i)) != 0;
  return failures ? 1 : 0;
}
