#include "SplitMix.h"

#include <bit>
#include <ctime>

namespace quorix {

namespace {

constexpr std::uint64_t kGoldenGamma = 0x9e3779b97f4a7c15ull;

// MurmurHash3's 64-bit finaliser: the output function.
std::uint64_t mix64(std::uint64_t z) {
  z = (z ^ (z >> 33)) * 0xff51afd7ed558ccdull;
  z = (z ^ (z >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return z ^ (z >> 33);
}

// Stafford's variant 13: the mix of new gammas.
std::uint64_t mix64variant13(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// An odd gamma with enough bit transitions to keep the sequence of seeds well spread.
std::uint64_t mixGamma(std::uint64_t z) {
  std::uint64_t g = mix64variant13(z) | 1;
  return std::popcount(g ^ (g >> 1)) >= 24 ? g : g ^ 0xaaaaaaaaaaaaaaaaull;
}

std::uint64_t nanoseconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

SMGen SMGen::mkSMGen(std::uint64_t seed) { return SMGen(mix64(seed), mixGamma(seed + kGoldenGamma)); }

std::pair<std::uint64_t, SMGen> SMGen::nextWord64() const {
  std::uint64_t s = seed_ + gamma_;
  return {mix64(s), SMGen(s, gamma_)};
}

std::pair<SMGen, SMGen> SMGen::splitSMGen() const {
  std::uint64_t s1 = seed_ + gamma_;
  std::uint64_t s2 = s1 + gamma_;
  return {SMGen(s2, gamma_), SMGen(mix64(s1), mixGamma(s2))};
}

SMGen processGenerator() {
  static const SMGen g = SMGen::mkSMGen(nanoseconds(CLOCK_REALTIME) ^
                                        std::rotl(nanoseconds(CLOCK_PROCESS_CPUTIME_ID), 32));
  return g;
}

}  // namespace quorix
