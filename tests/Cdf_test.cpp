// Tests of the empirical score distribution and its text form.
#include "Cdf.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorix {
namespace {

using Cdf = EmpiricalCDF<std::int64_t>;
using Entries = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The map keeps one entry per distinct score, holding the running count of scores up to it. For 0,
// -3, -5, -3 the sorted order is -5, -3, -3, 0, so the counts run 1, 3, 4. The length counts
// duplicates too: three sevens give one entry but length 3.
TEST(EmpiricalCdf, CountsScoresAtOrBelowEachDistinctScore) {
  struct Case {
    std::vector<std::int64_t> scores;
    Entries map;
  } cases[] = {
      {{0, -3, -5, -3}, {{-5, 1}, {-3, 3}, {0, 4}}},
      {{-3, 0, -3, -5}, {{-5, 1}, {-3, 3}, {0, 4}}},
      {{7, 7, 7}, {{7, 3}}},
      {{}, {}},
      {{INT64_MAX, INT64_MIN}, {{INT64_MIN, 1}, {INT64_MAX, 2}}},
  };
  for (const auto& c : cases) {
    Cdf d = empiricalCdf(c.scores);
    EXPECT_EQ(d.cdfMap, c.map);
    EXPECT_EQ(d.cdfLength, static_cast<std::int64_t>(c.scores.size()));
  }
}

// A score between two keys takes the count of the nearest key below it: -4 falls back to -5, so 1
// of 4 gives 0.25. Below the smallest key the result is 0, above the largest it is 1.
TEST(Ecdf, FractionAtOrBelow) {
  const Cdf d = empiricalCdf<std::int64_t>({0, -3, -5, -3});
  struct Case {
    std::int64_t x;
    float p;
  } cases[] = {{-6, 0.0f}, {-5, 0.25f}, {-4, 0.25f}, {-3, 0.75f}, {-1, 0.75f}, {0, 1.0f}, {7, 1.0f}, {INT64_MIN, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(ecdf(d, c.x), c.p) << c.x;

  const Cdf sevens = empiricalCdf<std::int64_t>({7, 7, 7});
  EXPECT_EQ(ecdf(sevens, std::int64_t{7}), 1.0f);
  EXPECT_EQ(ecdf(sevens, std::int64_t{6}), 0.0f);
  EXPECT_EQ(ecdf(Cdf{}, std::int64_t{0}), 0.0f);  // no division on an empty map
}

TEST(Ecdf, SinglePrecisionQuotients) {
  const Cdf d = empiricalCdf<std::int64_t>({1, 2, 3});
  // Widening to double exposes the float result: a division done in double would give
  // 0.3333333333333333 and fail here.
  EXPECT_EQ(static_cast<double>(ecdf(d, std::int64_t{1})), 0.3333333432674408);
  EXPECT_EQ(static_cast<double>(ecdf(d, std::int64_t{2})), 0.6666666865348816);
  // The count 16,777,217 rounds to 16,777,216 before the division.
  const Cdf big{{{0, 16777217}}, 16777218};
  // 16,777,217 is 2^24 + 1, which a float cannot hold. Dividing first and rounding afterwards
  // would give about 0.99999994 instead.
  EXPECT_EQ(static_cast<double>(ecdf(big, std::int64_t{0})), 0.9999998807907104);
  // A record read from text is used unchanged: a zero length divides by zero.
  const Cdf odd{{{0, 3}}, 0};
  // The shortcut for an empty distribution must depend on the map, not on the length, or this
  // quotient 3/0 would come out as 0.
  EXPECT_TRUE(std::isinf(ecdf(odd, std::int64_t{0})));
}

TEST(CdfText, Writes) {
  EXPECT_EQ(showText(empiricalCdf<std::int64_t>({0, -3, -5, -3})),
            "EmpiricalCDF {cdfMap = fromList [(-5,1),(-3,3),(0,4)], cdfLength = 4}");
  EXPECT_EQ(showText(Cdf{}), "EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}");
  EXPECT_EQ(showText(Cdf{{{2, 1}}, 1}, 11), "(EmpiricalCDF {cdfMap = fromList [(2,1)], cdfLength = 1})");
}

// Accepted texts may list the keys in any order, and the last of two equal keys wins: (0,9) gives
// way to (0,4). Field order, field names and the word fromList are fixed.
TEST(CdfText, Reads) {
  const Cdf example{{{-5, 1}, {-3, 3}, {0, 4}}, 4};
  struct Case {
    const char* text;
    std::optional<Cdf> value;
  } cases[] = {
      {"EmpiricalCDF {cdfMap = fromList [(-5,1),(-3,3),(0,4)], cdfLength = 4}", example},
      {"EmpiricalCDF {cdfMap = fromList [(0,4),(-5,1),(-3,3)], cdfLength = 4}", example},
      {"EmpiricalCDF {cdfMap = fromList [(0,9),(-5,1),(-3,3),(0,4)], cdfLength = 4}", example},
      {" ( EmpiricalCDF\r\n{ cdfMap= fromList[ (-5 ,1) ,( (-3),3),(0,4)] ,cdfLength = 0x4 } ) ", example},
      {"EmpiricalCDF {cdfMap = fromList [], cdfLength = 0}", Cdf{}},
      {"EmpiricalCDF {cdfLength = 4, cdfMap = fromList [(-5,1),(-3,3),(0,4)]}", std::nullopt},
      {"EmpiricalCDF {cdfMap = fromList [(-5,1)]}", std::nullopt},
      {"EmpiricalCDF {cdfMap = fromList [(-5,1)], cdfLength=-1}", std::nullopt},
      {"EmpiricalCDF {cdfMap = fromList [(-5,1)], cdfLength = 1,}", std::nullopt},
      {"EmpiricalCDF {cdfMap = [(-5,1)], cdfLength = 1}", std::nullopt},
      {"EmpiricalCdf {cdfMap = fromList [], cdfLength = 0}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(readText<Cdf>(c.text), c.value) << c.text;
}

TEST(CdfText, RoundTrips) {
  std::vector<std::int64_t> scores;
  // Multiples of 3 give negative squares, the rest positive ones: -2000 yields 4000000 and -1986
  // yields -3944196.
  for (std::int64_t i = -2000; i < 2000; i += 7) scores.push_back(i * i * (i % 3 ? 1 : -1));
  // The magnitude of INT64_MIN is one more than INT64_MAX, so a reader cannot hold the digits in a
  // signed 64-bit value before applying the sign.
  scores.push_back(INT64_MIN);
  const Cdf d = empiricalCdf(scores);
  EXPECT_EQ(readText<Cdf>(showText(d)), d);
}

}  // namespace
}  // namespace quorix
