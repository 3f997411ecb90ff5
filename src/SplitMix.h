// SplitMix: the splittable pseudo-random generator of the leave-one-out split.
//
// SplitMix64 (Steele, Lea & Flood, "Fast splittable pseudorandom number generators",
// OOPSLA 2014), in the value style of Haskell's splitmix package: a generator is a pair
// (seed, odd gamma); drawing adds gamma to the seed and mixes the result; splitting draws
// a new seed and a new gamma for the second generator. Generators are values: drawing from
// one does not change it, so one generator always yields the same stream.
//
// Contents: SMGen (mkSMGen, nextWord64, splitSMGen, a stream of signed 64-bit integers),
// processGenerator() (seeded once per process from the wall clock and the CPU time).
#pragma once

#include <cstdint>
#include <utility>

namespace quorix {

class SMGen {
 public:
  // A generator from one seed (seed and gamma both derived from it).
  static SMGen mkSMGen(std::uint64_t seed);
  // A generator with the given state; gamma is forced odd.
  SMGen(std::uint64_t seed, std::uint64_t gamma) : seed_(seed), gamma_(gamma | 1) {}

  // The next 64 bits and the generator that follows.
  std::pair<std::uint64_t, SMGen> nextWord64() const;
  // Two generators with independent streams; the first keeps this one's gamma.
  std::pair<SMGen, SMGen> splitSMGen() const;

  // The generator's stream of uniformly distributed signed 64-bit integers.
  class Stream;
  Stream stream() const;

  std::uint64_t seed() const { return seed_; }
  std::uint64_t gamma() const { return gamma_; }
  bool operator==(const SMGen&) const = default;

 private:
  std::uint64_t seed_;
  std::uint64_t gamma_;
};

class SMGen::Stream {
 public:
  explicit Stream(SMGen g) : g_(g) {}
  std::int64_t next() {
    auto [w, g] = g_.nextWord64();
    g_ = g;
    return static_cast<std::int64_t>(w);
  }

 private:
  SMGen g_;
};

inline SMGen::Stream SMGen::stream() const { return Stream(*this); }

// The process's generator: created on the first call, seeded from the wall-clock time and
// the CPU time the process has used; later calls give the same generator.
SMGen processGenerator();

}  // namespace quorix
