// Runs a built program with arguments, files and environment, capturing everything it does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace quorix::test {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // exit status, or 128 + signal number
};

// A fresh directory for one case; removed with the object.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorix-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    dir_ = mkdtemp(buf.data());
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir_, ec);
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(path(name), std::ios::binary);
    f << bytes;
    return path(name);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs program with args in directory cwd; stdin is /dev/null. env overrides (LC_ALL is
// C.UTF-8 unless given). Standard output goes to stdoutPath when one is given (out then
// stays empty).
inline RunResult run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                     std::map<std::string, std::string> env = {}, const std::string& stdoutPath = "") {
  std::string outPath = stdoutPath.empty() ? cwd + "/.stdout" : stdoutPath, errPath = cwd + "/.stderr";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  if (!env.count("LC_ALL")) env["LC_ALL"] = "C.UTF-8";
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    std::string key = kv.substr(0, kv.find('='));
    if (!env.count(key) && key.rfind("LC_", 0) != 0 && key != "LANG") envStrings.push_back(kv);
  }
  for (auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string prog = program;
  argv.push_back(prog.data());
  std::vector<std::string> argCopy = args;
  for (auto& a : argCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  RunResult r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  if (stdoutPath.empty()) r.out = slurp(outPath);
  r.err = slurp(errPath);
  return r;
}

// One end-to-end case: the program's arguments and the files it finds in its directory, and
// what it must write and return.
struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> files;
  std::string out;
  std::string err;
  int status;
};

// Names the case in test reports instead of dumping its bytes.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Runs program on c in a fresh directory.
inline RunResult runCase(const std::string& program, const Case& c) {
  Scratch dir;
  for (const auto& [name, bytes] : c.files) dir.write(name, bytes);
  return run(program, c.args, dir.dir());
}

// Runs program on c and checks its standard output, standard error and exit status.
inline void expectCase(const std::string& program, const Case& c) {
  RunResult r = runCase(program, c);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
}

}  // namespace quorix::test
