// The value text notation: written forms, accepted forms, rejections, streaming input,
// deep nesting and write-then-read round trips.
#include "TestSupport.h"
#include "Notation.h"

#include <gmpxx.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <random>

#include "Fatal.h"
#include "ProgramRunner.h"
#include "TextIO.h"
#include "Utf8.h"

namespace quorix {
namespace {

using Pair = std::pair<std::int64_t, std::int64_t>;
using NestedPair = std::pair<Pair, std::int64_t>;

// Copies the bit pattern instead of converting the number, so 0x3F800000 becomes 1.0. memcpy is
// the defined way to do this; a pointer cast would break the aliasing rules.
float bitsToFloat(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}
// The inverse of bitsToFloat. Comparing these bits tells 0.0 from -0.0, which == on floats does
// not.
std::uint32_t floatToBits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// The seed of the random tests: QUORIX_TEST_SEED, or the clock; printed either way.
std::uint64_t testSeed() {
  // The static initialiser runs once per process, so the random tests share one seed and the line
  // is printed once. A text in the variable that does not start with a decimal number gives seed
  // 0.
  static const std::uint64_t seed = [] {
    const char* env = std::getenv("QUORIX_TEST_SEED");
    std::uint64_t s = env ? std::strtoull(env, nullptr, 10)
                          : static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::cout << "notation test seed: " << s << " (set QUORIX_TEST_SEED to repeat)\n";
    return s;
  }();
  return seed;
}

// ---------------------------------------------------------------------------------------
// Writers

TEST(NotationWrite, Integers) {
  // The second column is the precedence of the surroundings: a negative number is bare up to 6 and
  // takes parentheses from 7 on, while a positive one stays bare even at 11.
  struct Case {
    std::int64_t v;
    int prec;
    const char* text;
  } cases[] = {
      {0, 0, "0"},
      {5, 0, "5"},
      {-5, 0, "-5"},
      {-5, 6, "-5"},
      {-5, 7, "(-5)"},
      {5, 11, "5"},
      {std::numeric_limits<std::int64_t>::min(), 0, "-9223372036854775808"},
      {std::numeric_limits<std::int64_t>::max(), 0, "9223372036854775807"},
  };
  for (const auto& c : cases) EXPECT_EQ(showText(c.v, c.prec), c.text) << c.v << " at " << c.prec;
}

TEST(NotationWrite, Floats) {
  // Values from 0.1 up to but not including 10^7 are written plainly, the others with an exponent:
  // 9999999.0 stays as it is and 1e7 becomes "1.0e7", while 0.099999994 becomes "9.9999994e-2". At
  // least one digit follows the point, and the digits are the fewest that still identify the
  // float.
  struct Case {
    float v;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.1f, "0.1"},
      {0.25f, "0.25"},
      {0.98f, "0.98"},
      {1.0f / 3, "0.33333334"},
      {2.0f / 3, "0.6666667"},
      {100.0f, "100.0"},
      {1234567.0f, "1234567.0"},
      {1e7f, "1.0e7"},
      {12345678.0f, "1.2345678e7"},
      {0.05f, "5.0e-2"},
      {0.01f, "1.0e-2"},
      {1.0e-4f, "1.0e-4"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1.0e-45"},
      {0.099999994f, "9.9999994e-2"},
      {9999999.0f, "9999999.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-2.5f, "-2.5"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {16777216.0f, "1.6777216e7"},
      {std::nanf(""), "NaN"},
      {-std::nanf(""), "NaN"},
      {std::numeric_limits<float>::infinity(), "Infinity"},
      {-std::numeric_limits<float>::infinity(), "-Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(showText(c.v), c.text) << c.text;
    // floatText and showText at its default precedence must agree, because the search test further
    // down checks floatText only.
    EXPECT_EQ(floatText(c.v), c.text) << c.text;
  }
}

TEST(NotationWrite, NegativeFloatsTakeParenthesesAbovePrecedenceSix) {
  // The parentheses follow the written minus sign, not the numeric value: -0.0 and -Infinity take
  // them at 7, but a NaN with its sign bit set is written without a sign and stays bare.
  struct Case {
    float v;
    int prec;
    const char* text;
  } cases[] = {
      {-1.0f, 6, "-1.0"},   {-1.0f, 7, "(-1.0)"},
      {-0.0f, 7, "(-0.0)"}, {1.0f, 11, "1.0"},
      {-std::numeric_limits<float>::infinity(), 7, "(-Infinity)"},
      {-std::nanf(""), 7, "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(showText(c.v, c.prec), c.text) << c.text;
}

TEST(NotationWrite, Characters) {
  // Control characters take a letter escape where there is one and otherwise their ASCII name.
  // From 128 on the code is written in decimal, surrogates included: 0xD800 gives 55296. The
  // double quote needs no escape between single quotes.
  struct Case {
    char32_t c;
    const char* text;
  } cases[] = {
      {'a', "'a'"},          {' ', "' '"},         {'\'', "'\\''"},       {'"', "'\"'"},
      {'\\', "'\\\\'"},      {0, "'\\NUL'"},       {6, "'\\ACK'"},        {7, "'\\a'"},
      {8, "'\\b'"},          {9, "'\\t'"},         {10, "'\\n'"},         {11, "'\\v'"},
      {12, "'\\f'"},         {13, "'\\r'"},        {14, "'\\SO'"},        {15, "'\\SI'"},
      {27, "'\\ESC'"},       {31, "'\\US'"},       {127, "'\\DEL'"},      {128, "'\\128'"},
      {233, "'\\233'"},      {0xD800, "'\\55296'"}, {0x10FFFF, "'\\1114111'"},
  };
  for (const auto& c : cases) EXPECT_EQ(showText(c.c), c.text) << c.text;
}

TEST(NotationWrite, Strings) {
  // The mark \& separates an escape from a character that would change its meaning: a digit after
  // a numeric escape, or an H after \SO, which would otherwise read as \SOH. \DEL before a 1 needs
  // none. Some C++ literals are split in two because a hex escape there would swallow the
  // following hex digit.
  struct Case {
    std::string s;
    const char* text;
  } cases[] = {
      {"", "\"\""},
      {"abc", "\"abc\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"Caf\xC3\xA9" "1", "\"Caf\\233\\&1\""},
      {"Caf\xC3\xA9", "\"Caf\\233\""},
      {"\xC3\xA9x", "\"\\233x\""},
      {"\x0EH", "\"\\SO\\&H\""},
      {"\x0E" "I", "\"\\SOI\""},
      {"\x0E", "\"\\SO\""},
      {"\x01H", "\"\\SOHH\""},
      {"\x7F" "1", "\"\\DEL1\""},
      {"\r\n\t", "\"\\r\\n\\t\""},
      {"\xED\xA0\x80" "5", "\"\\55296\\&5\""},       // a surrogate in its three-byte form
      {"\xF4\x8F\xBF\xBF", "\"\\1114111\""},
      {std::string("a\0b", 3), "\"a\\NULb\""},
  };
  for (const auto& c : cases) EXPECT_EQ(showText(c.s), c.text) << c.text;
}

TEST(NotationWrite, ListsPairsMaps) {
  EXPECT_EQ(showText(std::vector<std::int64_t>{}), "[]");
  EXPECT_EQ(showText(std::vector<std::int64_t>{1, -2, 3}), "[1,-2,3]");
  EXPECT_EQ(showText(Pair{-5, 1}), "(-5,1)");
  EXPECT_EQ(showText(std::vector<std::string>{"a", ""}), "[\"a\",\"\"]");
  std::vector<std::pair<std::int64_t, std::int64_t>> kv = {{-5, 1}, {-3, 3}, {0, 4}};
  // Captures kv by reference, so the same lambda writes the empty map once kv has been cleared
  // below.
  auto map = [&](int prec) {
    TextOut o;
    writeMap(o, prec, kv.size(), [&](TextOut& out, std::size_t i) { show(out, kv[i]); });
    return o.str();
  };
  EXPECT_EQ(map(0), "fromList [(-5,1),(-3,3),(0,4)]");
  // A map is written like a function applied to an argument, so it stays bare up to precedence 10
  // and takes parentheses at 11.
  EXPECT_EQ(map(10), "fromList [(-5,1),(-3,3),(0,4)]");
  EXPECT_EQ(map(11), "(fromList [(-5,1),(-3,3),(0,4)])");
  kv.clear();
  EXPECT_EQ(map(0), "fromList []");
}

TEST(NotationWrite, RecordHelpers) {
  // recordBegin and recordEnd get the same precedence, since one opens the parenthesis the other
  // closes. The flag of recordField marks the first field; the others get a comma in front. The -4
  // stays bare because writeInt is given no precedence.
  auto rec = [](int prec) {
    TextOut o;
    recordBegin(o, prec, "EmpiricalCDF");
    recordField(o, "cdfMap", true);
    o.put("fromList []");
    recordField(o, "cdfLength", false);
    writeInt(o, -4);
    recordEnd(o, prec);
    return o.str();
  };
  EXPECT_EQ(rec(0), "EmpiricalCDF {cdfMap = fromList [], cdfLength = -4}");
  EXPECT_EQ(rec(10), "EmpiricalCDF {cdfMap = fromList [], cdfLength = -4}");
  EXPECT_EQ(rec(11), "(EmpiricalCDF {cdfMap = fromList [], cdfLength = -4})");
}

// The writer's output is printable ASCII whatever the characters are.
TEST(NotationWrite, OutputIsPrintableAscii) {
  std::string all;
  // Below 0x800 lie all characters with one-byte and two-byte encodings; the highest code point, a
  // four-byte form, is added after the loop.
  for (char32_t c = 0; c < 0x800; ++c) utf8::append(all, c);
  utf8::append(all, 0x10FFFF);
  std::string text = showText(all);
  // The loop variable is unsigned so that a byte above 127 would be reported as its value and not
  // as a negative number on platforms where char is signed.
  for (unsigned char b : text) EXPECT_TRUE(b >= 32 && b <= 126) << int(b);
}

// A sink receives the text in pieces and in full.
TEST(NotationWrite, TextOutStreamsIntoSink) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  std::string expect;
  {
    OutStream os(::fileno(f));
    TextOut o(os);
    // The numbers and commas add up to 348890 bytes: 288890 digits and 60000 separators.
    for (int i = 0; i < 60000; ++i) {
      writeInt(o, i);
      o.put(',');
      expect += std::to_string(i) + ",";
    }
    // The order matters: the first flush hands the rest of the text to the stream, the second
    // sends it on to the file descriptor. The other way round, the tail could stay behind in the
    // stream.
    o.flush();
    os.flush();
  }
  std::string got;
  // The text was written through the descriptor beneath f, so the file offset stands at its end;
  // without the rewind the loop would read nothing.
  std::rewind(f);
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
  std::fclose(f);
  EXPECT_EQ(got, expect);
}

// Shortest digits, restated as a search: the shortest digit string strictly inside the
// interval of reals that round to x, and the nearest to x of that length (halves up).
std::string referenceDigits(float x, int& e10) {
  // Expects a finite x above zero, because the shift by 23 below would take a sign bit into the
  // exponent. The result d and e10 mean x = 0.d * 10^e10: for 1.0 the digits are "1" and e10 is 1.
  std::uint32_t b = floatToBits(x);
  int biased = static_cast<int>(b >> 23);
  // Normal floats carry a hidden leading bit, subnormal ones do not and share the exponent -149.
  // For 1.0 the biased exponent is 127, so f = 2^23 and q = -23.
  mpz_class f = biased ? ((b & 0x7FFFFF) | 0x800000) : (b & 0x7FFFFF);
  int q = biased ? biased - 150 : -149;
  // x = f 2^q; the interval ends are the midpoints to the neighbours.
  mpq_class two = 2;
  // The power function takes an unsigned exponent, so a negative k goes through the reciprocal.
  // All of it is exact rational arithmetic; nothing is rounded.
  auto pow2 = [](int k) {
    mpq_class r = 1;
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 2, static_cast<unsigned long>(k < 0 ? -k : k));
    if (k < 0) r = mpq_class(1, 1) / mpq_class(p);
    else r = mpq_class(p);
    return r;
  };
  mpq_class X = mpq_class(f) * pow2(q);
  mpq_class up = X + pow2(q) / 2;
  // At a power of two the neighbour below is only half as far away, so the lower end is a quarter
  // of a step off instead of half. The smallest normal float is the exception: the subnormals
  // beneath it have the same spacing.
  mpq_class dn = (f == 0x800000 && biased > 1) ? X - pow2(q) / 4 : X - pow2(q) / 2;
  // Tries the lengths in ascending order, so the first hit is the shortest. Nine significant
  // digits always identify a float, which leaves some room in the limit of 12.
  for (int n = 1; n <= 12; ++n) {
    // candidates c * 10^(k) with n digits: k = floor(log10 X) + 1 - n
    int lg = static_cast<int>(std::floor(std::log10(static_cast<double>(x))));
    // log10 is computed in floating point and may land on the wrong side of a power of ten, so the
    // scales next to it are tried as well. The length test below discards candidates from a wrong
    // scale.
    for (int adj = -1; adj <= 1; ++adj) {
      int k = lg + adj + 1 - n;
      mpz_class p;
      mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(k < 0 ? -k : k));
      mpq_class scale = k < 0 ? mpq_class(1) / mpq_class(p) : mpq_class(p);
      mpq_class t = X / scale;
      // X lies between c and c + 1 on this scale, so these two are the nearest integers below and
      // above, and no other candidate of this length can be nearer.
      mpz_class c = t.get_num() / t.get_den();  // floor
      mpz_class best;
      bool found = false;
      for (mpz_class cand : {mpz_class(c), mpz_class(c + 1)}) {
        if (cand <= 0) continue;
        if (cand.get_str().size() != static_cast<std::size_t>(n)) continue;
        mpq_class v = mpq_class(cand) * scale;
        // Both ends are excluded: a decimal exactly on a midpoint is a tie and would depend on the
        // reader's rounding rule.
        if (!(v > dn && v < up)) continue;
        if (!found) {
          best = cand;
          found = true;
        } else {
          mpq_class d1 = abs(mpq_class(best) * scale - X), d2 = abs(v - X);
          // The candidates come in ascending order, so accepting an equal distance picks the
          // larger one.
          if (d2 <= d1) best = cand;  // nearer, or a tie resolved upwards
        }
      }
      if (found) {
        std::string s = best.get_str();
        while (s.size() > 1 && s.back() == '0') s.pop_back();
        // The exponent is taken from n and not from the length of s, so dropping trailing zeros
        // does not change the value.
        e10 = k + n;
        return s;
      }
    }
  }
  // No candidate fitted; the question mark can't equal any written float, so the comparison fails
  // visibly.
  return "?";
}

std::string referenceText(float x) {
  int e = 0;
  std::string d = referenceDigits(x, e);
  // e counts the digits before the point, so 0 to 7 covers 0.1 up to just below 10^7. For 100.0, d
  // is "1" and e is 3: the head is padded to "100" and the tail becomes "0".
  if (e >= 0 && e <= 7) {
    if (e == 0) return "0." + d;
    std::string head = d.substr(0, std::min<std::size_t>(d.size(), static_cast<std::size_t>(e)));
    while (head.size() < static_cast<std::size_t>(e)) head.push_back('0');
    std::string tail = d.size() > static_cast<std::size_t>(e) ? d.substr(static_cast<std::size_t>(e)) : "0";
    return head + "." + tail;
  }
  // The digits stand for 0.d, so moving the point behind the first one lowers the exponent by one:
  // 0.05 has d = "5" and e = -1 and gives "5.0e-2".
  return d.substr(0, 1) + "." + (d.size() > 1 ? d.substr(1) : "0") + "e" + std::to_string(e - 1);
}

TEST(NotationWrite, FloatDigitsAgreeWithExhaustiveSearch) {
  std::mt19937_64 rng(testSeed());
  // Chosen edges: the smallest and largest subnormal, the smallest normal float and its successor,
  // the largest finite float, 1.0, 2^23, 2^24, 0.1, and the second power of two among the normal
  // floats, the first one with an uneven interval.
  std::vector<std::uint32_t> bits = {0x00000001, 0x007FFFFF, 0x00800000, 0x00800001, 0x7F7FFFFF,
                                     0x3F800000, 0x4B000000, 0x4B800000, 0x3DCCCCCD, 0x01000000};
  for (int i = 0; i < 4000; ++i) {
    std::uint32_t b;
    // The masks clear the sign, as referenceDigits needs, and on every eighth round the exponent
    // too. The loop condition draws again for infinity, NaN and zero, which have no digits to
    // compare.
    do b = static_cast<std::uint32_t>(rng()) & (i % 8 ? 0x7FFFFFFF : 0x007FFFFF);  // subnormals too
    while ((b >> 23) == 0xFF || b == 0);
    bits.push_back(b);
  }
  // Both sides of the limits of 128-bit arithmetic (2^q with q = -110 and q = 80).
  for (std::uint32_t ex : {39u, 40u, 41u, 229u, 230u, 231u})
    for (std::uint32_t m : {0u, 1u, 0x400000u, 0x7FFFFFu}) bits.push_back(ex << 23 | m);
  // Powers of two are where the interval is lopsided, so each normal exponent from 1 to 254 is
  // covered.
  for (int ex = 1; ex < 255; ++ex) bits.push_back(static_cast<std::uint32_t>(ex) << 23);  // powers of two
  for (std::uint32_t b : bits) {
    float x = bitsToFloat(b);
    ASSERT_EQ(floatText(x), referenceText(x)) << "bits " << std::hex << b;
  }
}

// ---------------------------------------------------------------------------------------
// Reading

template <class T>
std::optional<T> rd(std::string_view s) {
  // An empty result stands for a malformed value and for leftover text alike: "5)" and "5 5" are
  // both rejected in the tests below.
  return readText<T>(s);
}

TEST(NotationRead, Integers) {
  // Integers wrap modulo 2^64 instead of failing: 18446744073709551617 is 2^64 + 1 and reads as 1,
  // and 2^63 reads as the minimum. Blanks may stand between the minus sign and the digits.
  struct Case {
    const char* text;
    std::int64_t v;
  } ok[] = {
      {"5", 5},
      {"-5", -5},
      {"- 5", -5},
      {"(-5)", -5},
      {"(- 5)", -5},
      {"((5))", 5},
      {"( ( 5 ) )", 5},
      {"007", 7},
      {"0x1F", 31},
      {"0X1f", 31},
      {"0o17", 15},
      {"0O17", 15},
      {"-0x10", -16},
      {" \t\r\n5\r\n ", 5},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"18446744073709551617", 1},
      {"123456789012345678901234567890", static_cast<std::int64_t>(0xC373E0EE4E3F0AD2ull)},
      {"0x10000000000000001", 1},
      {"0o2000000000000000000001", 1},
      {"000000000000000000000000000042", 42},
  };
  for (const auto& c : ok) EXPECT_EQ(rd<std::int64_t>(c.text), c.v) << c.text;
  // The sign must be followed by a number, not by another sign or a parenthesis, and a plus sign
  // is not part of the notation. Forms with a fraction or an exponent are one number token, so
  // "1e3" is no integer even though its value is whole.
  const char* bad[] = {"",    "+5",   "--5",  "- -5", "-(5)", "1.0",  "1e3", "1E+3", "1.",
                       "1e",  "0x",   "0o8",  "(5",   "5)",   "((5)", "5 5", "-",    "x",
                       "5,",  "1.5e", "0xG",  "'5'",  "\"5\"", "[5]",  "NaN"};
  for (const char* t : bad) EXPECT_FALSE(rd<std::int64_t>(t)) << t;
}

TEST(NotationRead, Floats) {
  const float inf = std::numeric_limits<float>::infinity();
  // 0x1000001 is 2^24 + 1, halfway between 16777216 and 16777218, and goes to the even neighbour.
  // 0xFFFFFF8 followed by zeros is halfway between the largest float and 2^128 and becomes
  // infinity; anything less stays finite. Half the smallest subnormal is about 7.006e-46, hence
  // the split between 7.0e-46 and 7.1e-46. The huge exponents must give a result without the power
  // being worked out.
  struct Case {
    const char* text;
    float v;
  } ok[] = {
      {"0.1", 0.1f},
      {"1", 1.0f},
      {"-2.5", -2.5f},
      {"- 2.5", -2.5f},
      {"(-2.5)", -2.5f},
      {"1e3", 1000.0f},
      {"1E+3", 1000.0f},
      {"15e-1", 1.5f},
      {"1.5e-3", 1.5e-3f},
      {"0x10", 16.0f},
      {"0o10", 8.0f},
      {"0x1000001", 16777216.0f},   // a tie rounds to even
      {"0x1000003", 16777220.0f},
      {"0x1000002", 16777218.0f},
      {"0xFFFFFF7FFFFFFFFFFFFFFFFFFFFFFFFF", std::numeric_limits<float>::max()},
      {"0xFFFFFF80000000000000000000000000", inf},
      {"0x100000000000000000000000000000000000000", inf},
      {"Infinity", inf},
      {"-Infinity", -inf},
      {"3.4028235e38", std::numeric_limits<float>::max()},
      {"3.4028236e38", inf},
      {"1e39", inf},
      {"1e99999999999999999999999", inf},
      {"1.0e-45", std::numeric_limits<float>::denorm_min()},
      {"7.1e-46", std::numeric_limits<float>::denorm_min()},
      {"7.0e-46", 0.0f},
      {"1e-50", 0.0f},
      {"1e-99999999999999999999999", 0.0f},
      {"0e99999999999999999999999", 0.0f},
      {"0.000000000000000000000000000000000000000000000000000000000001e60", 1.0f},
      {"100000000000000000000000000000000000000000000000000000000000e-59", 1.0f},
      {"1.00000005960464477539062500000000000000000000000000000000000000001", 1.00000012f},
      {"1.000000059604644775390625", 1.0f},  // the midpoint above 1 rounds to even
  };
  for (const auto& c : ok) {
    auto v = rd<float>(c.text);
    ASSERT_TRUE(v) << c.text;
    // Bits are compared because == would accept a zero of the wrong sign.
    EXPECT_EQ(floatToBits(*v), floatToBits(c.v)) << c.text << " read as " << *v;
  }
  auto negZero = rd<float>("-0.0");
  ASSERT_TRUE(negZero);
  EXPECT_TRUE(std::signbit(*negZero));
  // NaN is unequal to itself, so it can't stand in the table above and is tested with isnan.
  for (const char* t : {"NaN", "-NaN", "(NaN)"}) {
    auto v = rd<float>(t);
    ASSERT_TRUE(v) << t;
    EXPECT_TRUE(std::isnan(*v)) << t;
  }
  const char* bad[] = {"", "nan", "NaNx", "infinity", "Infinityy", "+1.0", "--1", "1.", ".5", "1e", "-", "0x"};
  for (const char* t : bad) EXPECT_FALSE(rd<float>(t)) << t;
}

// Midpoints between neighbouring floats round to even; a hair off them rounds to the side.
TEST(NotationRead, FloatsRoundCorrectlyAtMidpoints) {
  // The offset gives this test another sequence than the digit test while both still follow from
  // the one printed seed.
  std::mt19937_64 rng(testSeed() + 1);
  for (int i = 0; i < 2000; ++i) {
    std::uint32_t b;
    // Redraws until the biased exponent is at most 0xFD, so that the next float up is finite too.
    // Zero may come up; its midpoint is half the smallest subnormal.
    do b = static_cast<std::uint32_t>(rng()) & 0x7FFFFFFF;
    while ((b >> 23) >= 0xFE);
    // For non-negative floats, adding 1 to the bits gives the next larger float, also across an
    // exponent boundary.
    float lo = bitsToFloat(b), hi = bitsToFloat(b + 1);
    std::uint32_t biased = b >> 23;
    mpz_class f = biased ? ((b & 0x7FFFFF) | 0x800000) : (b & 0x7FFFFF);
    int q = biased ? static_cast<int>(biased) - 150 : -149;
    // midpoint = (2f + 1) 2^(q-1) = digits * 10^exp10
    mpz_class m = 2 * f + 1;
    // For a negative k, 2^k equals 5^-k * 10^k, so the midpoint is an exact decimal. With lo =
    // 1.0, m is 16777217 and k is -24, and the text stands for 1.000000059604644775390625.
    int k = q - 1;
    mpz_class digits;
    long exp10;
    if (k >= 0) {
      digits = m << static_cast<unsigned>(k);
      exp10 = 0;
    } else {
      mpz_class p;
      mpz_ui_pow_ui(p.get_mpz_t(), 5, static_cast<unsigned long>(-k));
      digits = m * p;
      exp10 = k;
    }
    // The lowest bit of the pattern is the lowest bit of the significand, so an odd lo means that
    // hi is the even one.
    float even = (b & 1) ? hi : lo;
    std::string mid = digits.get_str() + "e" + std::to_string(exp10);
    // Three more digits and an exponent lowered by 3 keep the value; the 1 added or taken away
    // then moves it off the midpoint by a thousandth of the last place. A reader that cut off long
    // digit strings would miss it.
    std::string above = mpz_class(digits * 1000 + 1).get_str() + "e" + std::to_string(exp10 - 3);
    std::string below = mpz_class(digits * 1000 - 1).get_str() + "e" + std::to_string(exp10 - 3);
    // An ASSERT returns only from the lambda, so after a failed check the loop still goes on with
    // the other texts.
    auto check = [&](const std::string& text, float want) {
      auto v = rd<float>(text);
      ASSERT_TRUE(v) << text;
      ASSERT_EQ(floatToBits(*v), floatToBits(want)) << text;
    };
    check(mid, even);
    check(above, hi);
    check(below, lo);
  }
}

TEST(NotationRead, Characters) {
  // The reader accepts more than the writer produces: \BEL beside \a, \SP beside a plain blank,
  // control forms with a caret, and hexadecimal and octal codes. Names are matched as long as
  // possible, so \SOH is code 1 and not \SO with an H left over.
  struct Case {
    const char* text;
    char32_t c;
  } ok[] = {
      {"'a'", 'a'},         {"'\\''", '\''},      {"'\"'", '"'},        {"'\\\"'", '"'},
      {"'\\\\'", '\\'},     {"'\\a'", 7},         {"'\\b'", 8},         {"'\\f'", 12},
      {"'\\n'", 10},        {"'\\r'", 13},        {"'\\t'", 9},         {"'\\v'", 11},
      {"'\\NUL'", 0},       {"'\\SOH'", 1},       {"'\\SO'", 14},       {"'\\SI'", 15},
      {"'\\EM'", 25},       {"'\\ESC'", 27},      {"'\\US'", 31},       {"'\\SP'", 32},
      {"'\\DEL'", 127},     {"'\\BEL'", 7},       {"'\\^@'", 0},        {"'\\^A'", 1},
      {"'\\^Z'", 26},       {"'\\^['", 27},       {"'\\^\\'", 28},      {"'\\^]'", 29},
      {"'\\^^'", 30},       {"'\\^_'", 31},       {"'\\65'", 65},       {"'\\0065'", 65},
      {"'\\x41'", 65},      {"'\\X41'", 65},      {"'\\o101'", 65},     {"'\\O101'", 65},
      {"'\\1114111'", 0x10FFFF}, {"'\\x10FFFF'", 0x10FFFF}, {"'\\55296'", 0xD800},
      {"'\xC3\xA9'", 233},  {"'\t'", 9},          {"'\r'", 13},         {"' '", ' '},
      {"('a')", 'a'},       {"(( 'a' ))", 'a'},   {"'('", '('},
  };
  for (const auto& c : ok) EXPECT_EQ(rd<char32_t>(c.text), c.c) << c.text;
  // A character literal must hold exactly one character. \& and a gap stand for none, 1114112 is
  // one past the highest code point, and \SOHX leaves an X before the closing quote.
  const char* bad[] = {"'''",       "''",        "'ab'",    "'a",      "a",       "'\\&'",
                       "'\\ \\'",   "'\\q'",     "'\\o'",   "'\\x'",   "'\\^a'",  "'\\1114112'",
                       "'\\x110000'", "'\\99999999999999999999'", "'\\SOHX'", "'\\S'", "\"a\""};
  for (const char* t : bad) EXPECT_FALSE(rd<char32_t>(t)) << t;
}

TEST(NotationRead, Strings) {
  // A numeric escape takes all digits that follow: "\2331" is the one character 2331, and \& is
  // needed to end it after 233. A gap, whitespace between two backslashes, adds nothing and may
  // contain line breaks. A list of character literals is a second form of a string.
  struct Case {
    const char* text;
    std::string s;
  } ok[] = {
      {"\"\"", ""},
      {"\"abc\"", "abc"},
      {"\"it's\"", "it's"},
      {"\"Caf\\233\\&1\"", "Caf\xC3\xA9" "1"},
      {"\"Caf\\2331\"", "Caf\xE0\xA4\x9B"},  // code 2331
      {"\"\\SO\\&H\"", "\x0EH"},
      {"\"\\SOH\"", "\x01"},
      {"\"\\SOHH\"", "\x01H"},
      {"\"\\&\\&\"", ""},
      {"\"a\\   \\b\"", "ab"},
      {"\"a\\\n\t \\b\"", "ab"},
      {"\"a\\\xE3\x80\x80\\b\"", "ab"},  // U+3000 inside a gap
      {"\"\r\"", "\r"},
      {"\"\\r\"", "\r"},
      {"\"a\nb\"", "a\nb"},
      {"\"\xC3\xA9\"", "\xC3\xA9"},
      {"\"\\55296\"", "\xED\xA0\x80"},
      {"\"\\\"\\\\\"", "\"\\"},
      {"\"\\^@\\^A\"", std::string("\0\x01", 2)},
      {"['A','B']", "AB"},
      {"[]", ""},
      {"([('A'),'\\233'])", "A\xC3\xA9"},
      {"((\"x\"))", "x"},
  };
  for (const auto& c : ok) EXPECT_EQ(rd<std::string>(c.text), c.s) << c.text;
  // Only whitespace may fill a gap, and U+0085 does not count as such. The bracketed form takes
  // character literals with no trailing comma, so a list of strings is rejected.
  const char* bad[] = {"\"abc",   "abc",     "\"\\ x\\\"", "\"\\1114112\"", "['A',]",
                       "['A'",    "[\"a\"]", "\"\\q\"",    "['AB']",        "\"\\\xC2\x85\\\""};
  for (const char* t : bad) EXPECT_FALSE(rd<std::string>(t)) << t;
}

TEST(NotationRead, Lists) {
  using V = std::vector<std::int64_t>;
  struct Case {
    const char* text;
    V v;
  } ok[] = {
      {"[]", {}},
      {"[1,2,3]", {1, 2, 3}},
      {"[ 1 , -2 , 3 ]", {1, -2, 3}},
      {"([1])", {1}},
      {"[(1),((2))]", {1, 2}},
      {"(([]))", {}},
  };
  for (const auto& c : ok) EXPECT_EQ(rd<V>(c.text), c.v) << c.text;
  // A comma needs an element on both sides, and brackets can't be replaced by parentheses or
  // nested deeper than the type asks.
  const char* bad[] = {"[1,]", "[,1]", "[1 2]", "[", "[1,2", "[[1]]", "(1)", "[1;2]", "[1]]"};
  for (const char* t : bad) EXPECT_FALSE(rd<V>(t)) << t;
  EXPECT_EQ((rd<std::vector<std::vector<std::int64_t>>>("[[],[1],([2,3])]")),
            (std::vector<std::vector<std::int64_t>>{{}, {1}, {2, 3}}));
}

TEST(NotationRead, Pairs) {
  // An opening parenthesis may belong to the pair, enclose the whole pair, or enclose its first
  // component, and only the later commas tell which: "((1,2))" is a bracketed pair, while
  // "((1),2)" brackets the 1. The type decides the rest: "((1,2),3)" is no flat pair but is valid
  // for the nested type below.
  struct Case {
    const char* text;
    std::optional<Pair> v;
  } flat[] = {
      {"(1,2)", Pair{1, 2}},
      {"(-5,1)", Pair{-5, 1}},
      {"((1,2))", Pair{1, 2}},
      {"( ( 1 , 2 ) )", Pair{1, 2}},
      {"((1),2)", Pair{1, 2}},
      {"(((1)),(2))", Pair{1, 2}},
      {"((((1),2)))", Pair{1, 2}},
      {"((1,2),3)", std::nullopt},
      {"(1,2,3)", std::nullopt},
      {"(1)", std::nullopt},
      {"((1))", std::nullopt},
      {"(1,2", std::nullopt},
      {"((1,2)", std::nullopt},
      {"1,2", std::nullopt},
      {"((1,2]", std::nullopt},
  };
  for (const auto& c : flat) EXPECT_EQ(rd<Pair>(c.text), c.v) << c.text;
  // Here the first component is itself a pair, so one more pair of commas and parentheses has to
  // be sorted out. "((1,2))" fails because it has no outer second component.
  struct NestedCase {
    const char* text;
    std::optional<NestedPair> v;
  } nested[] = {
      {"((1,2),3)", NestedPair{{1, 2}, 3}},
      {"(((1,2)),3)", NestedPair{{1, 2}, 3}},
      {"(((1,2),3))", NestedPair{{1, 2}, 3}},
      {"((((1,2)),3))", NestedPair{{1, 2}, 3}},
      {"((((1,2),3)))", NestedPair{{1, 2}, 3}},
      {"(1,3)", std::nullopt},
      {"((1,2))", std::nullopt},
  };
  for (const auto& c : nested) EXPECT_EQ(rd<NestedPair>(c.text), c.v) << c.text;
  // Commas and parentheses inside literals and brackets are not the pair's.
  using SP = std::pair<std::string, std::vector<std::int64_t>>;
  EXPECT_EQ(rd<SP>("((\"(,)\",[1,2]))"), (SP{"(,)", {1, 2}}));
  EXPECT_EQ(rd<SP>("(((\"a\"),([1,2])))"), (SP{"a", {1, 2}}));
  using CP = std::pair<char32_t, std::int64_t>;
  EXPECT_EQ(rd<CP>("(((','),1))"), (CP{',', 1}));
  EXPECT_EQ(rd<CP>("(('(',1))"), (CP{'(', 1}));
}

// The column entry has a fused fast path; every other form goes the general way.
TEST(NotationRead, ColumnEntries) {
  using CI = std::pair<char32_t, std::int64_t>;
  // Covers what a shortcut could get wrong: quotes and escapes as the key, leading zeros, a
  // hexadecimal value, blanks after the sign, and more digits than 64 bits hold.
  // 18446744073709551615 is 2^64 - 1 and wraps to -1.
  struct Case {
    const char* text;
    std::optional<CI> v;
  } cases[] = {
      {"('A',-301)", CI{'A', -301}},
      {"('A',0)", CI{'A', 0}},
      {"('-',123456789012345678)", CI{'-', 123456789012345678}},
      {"('A',1234567890123456789)", CI{'A', 1234567890123456789}},
      {"('A',18446744073709551615)", CI{'A', -1}},
      {"('A',-0x1F)", CI{'A', -31}},
      {"('A',007)", CI{'A', 7}},
      {"( 'A' , - 3 )", CI{'A', -3}},
      {"('\\n',1)", CI{'\n', 1}},
      {"('\\'',1)", CI{'\'', 1}},
      {"('\\\\',1)", CI{'\\', 1}},
      {"((('A',1)))", CI{'A', 1}},
      {"(('A'),(1))", CI{'A', 1}},
      {"('A',1.5)", std::nullopt},
      {"('A',1e3)", std::nullopt},
      {"('A',--1)", std::nullopt},
      {"('A',+1)", std::nullopt},
      {"('A',1", std::nullopt},
      {"('''',1)", std::nullopt},
      {"('AB',1)", std::nullopt},
  };
  for (const auto& c : cases) {
    // Padding keeps the whole entry inside the reader's fast window.
    std::string text = std::string(c.text) + std::string(40, ' ');
    EXPECT_EQ(rd<CI>(text), c.v) << c.text;
    // The same entry right at the end of the text must give the same result, so the outcome may
    // not depend on how much text follows.
    EXPECT_EQ(rd<CI>(c.text), c.v) << c.text;
  }
}

// A failed punctuation, identifier or symbol test consumes nothing but whitespace, so
// another token may be tried at the same place.
TEST(NotationRead, FailedTokenTestsKeepTheToken) {
  // ident compares the whole token, so "Lea" does not match the start of Leaf. The brace is
  // punctuation and fails as a symbol and as an identifier before punct finally takes it.
  Reader r("  \t Leaf {");
  EXPECT_FALSE(r.punct('('));
  EXPECT_FALSE(r.peekPunct('{'));
  EXPECT_FALSE(r.ident("Node"));
  EXPECT_FALSE(r.ident("Lea"));
  EXPECT_FALSE(r.symbol("="));
  EXPECT_TRUE(r.ident("Leaf"));
  EXPECT_FALSE(r.symbol("{"));
  EXPECT_FALSE(r.ident("{"));
  EXPECT_TRUE(r.punct('{'));
  EXPECT_TRUE(r.atEnd());
  Reader digits("12");
  // An identifier can't begin with a digit, even if the text asked for is the same.
  EXPECT_FALSE(digits.ident("12"));
}

// A column-like map read with last-wins semantics.
std::optional<std::map<char32_t, std::int64_t>> readColumn(std::string_view text, int prec = 0) {
  Reader r(text);
  std::map<char32_t, std::int64_t> m;
  // The assignment overwrites the value of an earlier equal key, which makes the last entry win.
  // An insert would keep the first.
  bool ok = readMap<char32_t, std::int64_t>(r, prec, [&](char32_t k, std::int64_t v) { m[k] = v; });
  if (!ok || !r.atEnd()) return std::nullopt;
  return m;
}

TEST(NotationRead, Maps) {
  using M = std::map<char32_t, std::int64_t>;
  EXPECT_EQ(readColumn("fromList [('B',1),('A',2),('B',3)]"), (M{{'A', 2}, {'B', 3}}));
  EXPECT_EQ(readColumn("fromList [('G',-301),('C',-5),('C',-301)]"), (M{{'C', -301}, {'G', -301}}));
  // Written back in ascending key order.
  auto back = readColumn("fromList [('B',1),('A',2),('B',3)]");
  ASSERT_TRUE(back);
  TextOut o;
  // The callback ignores its index and steps through the map instead, which works because the
  // entries are written once each and in order. The iterator starts at begin() and the count is
  // the size of the same map.
  auto it = back->begin();
  writeMap(o, 0, back->size(), [&](TextOut& out, std::size_t) {
    show(out, std::pair<char32_t, std::int64_t>(*it++));
  });
  EXPECT_EQ(o.str(), "fromList [('A',2),('B',3)]");
  EXPECT_EQ(readColumn("fromList []"), M{});
  EXPECT_EQ(readColumn("(fromList [])", 11), M{});
  EXPECT_EQ(readColumn("fromList []", 10), M{});
  // At precedence 11 the parentheses are required, just where the writer adds them; at lower ones
  // they are optional and may be repeated.
  EXPECT_EQ(readColumn("fromList []", 11), std::nullopt);
  EXPECT_EQ(readColumn("((fromList ([(('A'),(1))])))"), (M{{'A', 1}}));
  EXPECT_EQ(readColumn("fromList[('A',1)]"), (M{{'A', 1}}));
  // The word must match as a whole token: an apostrophe, an accented letter or a foreign digit
  // after it makes a longer identifier.
  const char* bad[] = {"fromlist []", "fromList", "fromList' []", "fromList\xC3\xA9 []",
                       "fromList\xD9\xA3 []",  // an Arabic-Indic digit continues the identifier
                       "fromList [('A',1),]", "[('A',1)]", "fromList [('A')]"};
  for (const char* t : bad) EXPECT_EQ(readColumn(t), std::nullopt) << t;
}

struct Rec {
  std::int64_t a = 0;
  std::int64_t b = 0;
  bool operator==(const Rec&) const = default;
};

std::optional<Rec> readRec(std::string_view text, int prec = 0) {
  Reader r(text);
  Rec v;
  // The callback reads only what stands between the braces. The && chain fixes the field order and
  // stops at the first mismatch, so swapped, repeated or lacking fields fail.
  bool ok = readRecord(r, prec, "Rec", [&] {
    return r.field("a") && readValue(r, 0, v.a) && r.punct(',') && r.field("b") && readValue(r, 0, v.b);
  });
  if (!ok || !r.atEnd()) return std::nullopt;
  return v;
}

TEST(NotationRead, RecordsAndWhitespace) {
  // "=-" is one symbol, so a negative value needs a blank or a parenthesis after the equals sign.
  // Whitespace includes the Unicode space separators and U+180E, but not the line separators
  // U+2028 and U+2029, U+FEFF or U+200B.
  struct Case {
    const char* text;
    std::optional<Rec> v;
  } cases[] = {
      {"Rec {a = 1, b = -4}", Rec{1, -4}},
      {"Rec{a=1,b= -4}", Rec{1, -4}},
      {"Rec {a = 1, b=-4}", std::nullopt},
      {"Rec {a = 1, b =-4}", std::nullopt},
      {"Rec {a = 1, b = (-4)}", Rec{1, -4}},
      {"((Rec {a = 1, b = 2}))", Rec{1, 2}},
      {"Rec {b = 1, a = 2}", std::nullopt},
      {"Rec {a = 1}", std::nullopt},
      {"Rec {a = 1, b = 2,}", std::nullopt},
      {"Rec {a = 1, a = 1, b = 2}", std::nullopt},
      {"Recx {a = 1, b = 2}", std::nullopt},
      {"rec {a = 1, b = 2}", std::nullopt},
      {"Rec {a = 1, b = 2} x", std::nullopt},
      {"Rec {a = 1, b = 2}}", std::nullopt},
      {"\t\r\nRec\r\n{\ta\n=\r\n1\r\n,\nb\t=\n2\r\n}\r\n\r\n", Rec{1, 2}},
      // no-break space, ogham space, Mongolian vowel separator, en quad, hair space,
      // narrow no-break space, medium mathematical space, ideographic space
      {"Rec\xC2\xA0{\xE1\x9A\x80" "a\xE1\xA0\x8E=\xE2\x80\x80" "1,\xE2\x80\x8A" "b\xE2\x80\xAF=\xE2\x81\x9F" "2\xE3\x80\x80}", Rec{1, 2}},
      {"Rec {a = 1, b = 2}\xC2\x85", std::nullopt},       // U+0085 is not whitespace
      {"Rec {a = 1, b = 2}\xE2\x80\xA8", std::nullopt},   // U+2028
      {"Rec {a = 1, b = 2}\xE2\x80\xA9", std::nullopt},   // U+2029
      {"\xEF\xBB\xBFRec {a = 1, b = 2}", std::nullopt},   // U+FEFF
      {"Rec {a = 1, b = 2}\xE2\x80\x8B", std::nullopt},   // U+200B
  };
  for (const auto& c : cases) EXPECT_EQ(readRec(c.text), c.v) << c.text;
  // The reader takes a bare record at precedence 11, one level more than a bare map, although the
  // writer already adds parentheses there. From 12 on they are required.
  EXPECT_EQ(readRec("Rec {a = 1, b = 2}", 11), (Rec{1, 2}));
  EXPECT_EQ(readRec("Rec {a = 1, b = 2}", 12), std::nullopt);
  EXPECT_EQ(readRec("(Rec {a = 1, b = 2})", 12), (Rec{1, 2}));
}

TEST(NotationRead, Tokens) {
  // "=-" is one symbol, so a field head does not match it.
  Reader r1("=-4");
  EXPECT_FALSE(r1.symbol("="));
  Reader r2("= -4");
  std::int64_t v = 0;
  // The && chain runs from left to right, so each test starts where the one before it stopped;
  // atEnd then shows that nothing was left over.
  EXPECT_TRUE(r2.symbol("=") && r2.intValue(v) && v == -4 && r2.atEnd());
  // A symbol run continues over exactly these characters.
  const std::string symbolChars = "!@#$%&*+./<=>?\\^|:-~";
  for (int b = 1; b < 128; ++b) {
    std::string text = {'=', static_cast<char>(b)};
    bool continues = symbolChars.find(static_cast<char>(b)) != std::string::npos;
    // A continuing byte makes the token longer than "=", so the test must fail for the listed
    // bytes and succeed for all other ASCII bytes. Zero is left out by the loop.
    EXPECT_EQ(Reader(text).symbol("="), !continues) << "byte " << b;
  }
  // Identifiers run over letters, digits, '_' and apostrophes.
  for (const char* t : {"ab_", "ab'", "ab1", "ab\xC3\xA9", "ab\xE2\x85\xA0"})
    EXPECT_FALSE(Reader(t).ident("ab")) << t;
  // A blank, punctuation, a symbol character or a no-break space ends the identifier without
  // becoming part of it.
  for (const char* t : {"ab", "ab ", "ab,", "ab{", "ab=", "ab\xC2\xA0", "ab-"}) EXPECT_TRUE(Reader(t).ident("ab")) << t;
  EXPECT_TRUE(Reader("_x'1").ident("_x'1"));
  // The number 1, then the symbol ".".
  Reader r3("1.x");
  EXPECT_TRUE(r3.intValue(v) && v == 1 && r3.symbol("."));
  // The number 0, then the identifier "xg".
  Reader r4("0xg");
  EXPECT_TRUE(r4.intValue(v) && v == 0 && r4.ident("xg"));
  Reader r5("5abc");
  EXPECT_TRUE(r5.intValue(v) && v == 5 && r5.ident("abc") && r5.atEnd());
  Reader r6("  ; ` ");
  // peekPunct leaves the semicolon in place, so punct can still take it.
  EXPECT_TRUE(r6.peekPunct(';') && r6.punct(';') && r6.punct('`') && r6.atEnd());
  EXPECT_FALSE(Reader("(").closeParens(1));
}

// ---------------------------------------------------------------------------------------
// Deep nesting: read or rejected without deep recursion, in linear time.

TEST(NotationRead, DeepNesting) {
  constexpr std::size_t kDepth = 1000000;
  // substr(1) on the closing run drops one parenthesis, which makes the text unbalanced at the
  // very end, after the reader has gone through the whole depth.
  std::string open(kDepth, '('), close(kDepth, ')');
  EXPECT_EQ(rd<std::int64_t>(open + "5" + close), 5);
  EXPECT_EQ(rd<std::int64_t>(open + "5" + close.substr(1)), std::nullopt);
  // The innermost parentheses are the pair's own and the others just enclose it. The next line
  // adds one more level around the same pair.
  EXPECT_EQ(rd<Pair>(open + "1,2" + close), (Pair{1, 2}));
  EXPECT_EQ(rd<Pair>(open + "(1,2)" + close), (Pair{1, 2}));
  EXPECT_EQ(rd<Pair>(open + "1,2" + close.substr(1)), std::nullopt);
  EXPECT_EQ(rd<Pair>(open + "1" + close), std::nullopt);
  EXPECT_EQ(rd<NestedPair>("(" + open + "1,2" + close + ",3)"), (NestedPair{{1, 2}, 3}));
  // Both the whole pair and its first component are deeply bracketed here, so a search for the
  // matching comma that restarted at every parenthesis would take quadratic time.
  EXPECT_EQ(rd<NestedPair>(open + "(" + open + "1,2" + close + ",3)" + close), (NestedPair{{1, 2}, 3}));
  // Lists in lists against a type of fixed depth fail at once.
  std::string lists(kDepth, '[');
  // The type nests two lists, so the third bracket already stands where an integer should be.
  EXPECT_EQ(rd<std::vector<std::vector<std::int64_t>>>(lists + std::string(kDepth, ']')), std::nullopt);
  EXPECT_EQ(rd<std::string>(lists), std::nullopt);
  // A pair whose first component is deeply bracketed.
  EXPECT_EQ(rd<Pair>("(" + open + "1" + close + "," + open + "2" + close + ")"), (Pair{1, 2}));
  using LP = std::pair<std::vector<std::int64_t>, std::int64_t>;
  EXPECT_EQ(rd<LP>("((" + lists + std::string(kDepth, ']') + ",1))"), std::nullopt);
}

// ---------------------------------------------------------------------------------------
// Streaming input

struct StreamFixture : ::testing::Test {
  test::Scratch dir;
  void SetUp() override {
    // A fixed locale is set before initTextEncoding so that the run does not depend on the
    // environment. If it can't be set, the fatal failure keeps the test body from running.
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    initTextEncoding();
  }
  std::string file(const std::string& name, const std::string& bytes) { return dir.write(name, bytes); }
};

using test::fatalMessage;

template <class T>
std::optional<T> readStream(const std::string& path) {
  // Does for a file what rd does for a string. An empty result means the text did not parse; bytes
  // that can't be decoded surface through fatalMessage instead, and the decode test tells the two
  // apart.
  TextInput in = TextInput::open(path);
  Reader r(in);
  T v{};
  if (!readValue(r, 0, v) || !r.atEnd()) return std::nullopt;
  return v;
}

// Every kind of token placed across the boundary between two pieces of input.
TEST_F(StreamFixture, TokensAcrossPieceBoundaries) {
  using Big = std::pair<std::vector<std::string>, std::vector<std::pair<char32_t, float>>>;
  // The two texts mix gaps, name, caret and numeric escapes, multibyte characters, signs,
  // exponents, hexadecimal numbers, NaN, Infinity and extra parentheses, so that the cut falls
  // inside each of them in turn.
  const std::string texts[] = {
      "(( [\"abc\\SOH\\&\\   \\x\",\"Caf\\233\\&1\xC3\xA9\"] , [('\\SOH',1.5e-3),('\\^A',-0x1F),('\xE3\x80\x80',NaN)] ))",
      "\xE3\x80\x80(([\"\"],[('a',  1.25E+2),((('\\DEL')),(Infinity))]))\xC2\xA0",
  };
  // Pieces are the file's 1 MiB reads; shift each text across that boundary.
  for (const std::string& text : texts) {
    auto whole = rd<Big>(text);
    ASSERT_TRUE(whole) << text;
    for (std::size_t k = 0; k <= text.size(); ++k) {
      // The padding puts exactly the first k bytes of the text before the boundary: with k = 0 the
      // text starts the second piece, with k = text.size() it ends the first.
      std::string pad((1u << 20) - k, ' ');
      std::string path = file("t", pad + text);
      auto got = readStream<Big>(path);
      ASSERT_TRUE(got) << "shift " << k;
      // The written forms are compared because the first text holds a NaN, which would make equal
      // values compare as different.
      EXPECT_EQ(showText(*got), showText(*whole)) << "shift " << k;
    }
  }
}

TEST_F(StreamFixture, LargeValueReadsInPieces) {
  std::vector<std::vector<std::pair<char32_t, std::int64_t>>> v(60000);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = {{'A', -301}, {'C', static_cast<std::int64_t>(i)}, {U'\u00e9', 7}};
  std::string text = showText(v);
  // More than 2 MiB guarantees that the text spans at least three pieces.
  ASSERT_GT(text.size(), 2u << 20);
  std::string path = file("big", text + "\n");
  EXPECT_EQ(readStream<decltype(v)>(path), v);
  TextInput in = TextInput::open(path);
  Reader r(in);
  decltype(v) got;
  ASSERT_TRUE(readValue(r, 0, got));
  // Reading the value stops right after its last bracket and leaves the newline alone. atEnd then
  // skips it, and furthest counts that byte too, hence one more than the text.
  EXPECT_EQ(r.position(), text.size());
  EXPECT_TRUE(r.atEnd());
  EXPECT_EQ(r.furthest(), text.size() + 1);
}

// A token or a pair lookahead longer than the input carries in front of its next piece is
// kept in the reader's own window across pieces; the reading then goes on in pieces.
TEST_F(StreamFixture, LongTokensAndLookaheadsAcrossPieces) {
  using Element = std::pair<std::vector<std::string>, std::int64_t>;
  // Everything below is sized from the carry limit, so the test keeps its meaning if that limit
  // changes.
  const std::size_t big = TextInput::carryLimit() + 1000;
  std::string text = "[((([\"" + std::string(3 * big, 'a') + "\"]),1))";  // a lookahead over the string
  text += ",([\"" + std::string(big, 'b') + "\"],2)";                     // a long token
  text += ",(([\"\\" + std::string(2u << 20, ' ') + "\\c\"],3))";        // a gap past a whole piece
  // Adds small elements, numbered from 4, until the text reaches 5 MiB, so that ordinary reading
  // has to go on for several pieces after the long tokens.
  for (int i = 4; (text.size() >> 20) < 5; ++i) text += ",([\"d\"]," + std::to_string(i) + ")";
  text += "]";
  auto whole = rd<std::vector<Element>>(text);
  ASSERT_TRUE(whole);
  // The first lookahead starts shortly before the end of the first piece.
  for (std::size_t lead : {std::size_t{1} << 20, (std::size_t{1} << 20) - big / 2}) {
    // With the first lead the opening bracket is the last byte of the first piece and the
    // lookahead starts the second. With the other one the boundary falls inside the long string,
    // about big / 2 bytes in.
    std::string path = file("long", std::string(lead - 1, ' ') + text);
    EXPECT_EQ(readStream<std::vector<Element>>(path), whole) << "lead " << lead;
  }
}

// Bad bytes win only when the reading needs text at or beyond them.
TEST_F(StreamFixture, DecodeErrorOnlyWhenReached) {
  // Longer than one piece, so a bad byte after it is not in the same piece as the text before it.
  const std::string pad((1u << 20) + 100, ' ');
  // After a complete value the check for the end must look past the blanks and so meets the bad
  // byte. A stray x or a second bracket settles the failure earlier, and the byte is never needed.
  struct Case {
    std::string bytes;
    const char* outcome;  // "ok", "no parse" or "decode"
  } cases[] = {
      {"[1,2]" + pad, "ok"},
      {"[1,2]" + pad + "\xFF", "decode"},
      {"[1,2]\xFF", "decode"},
      {"[1,2] x" + pad + "\xFF", "no parse"},
      {"[1,2,x" + pad + "\xFF", "no parse"},
      {"[1,2," + pad + "\xFF", "decode"},
      {"[1,2," + pad + "3]\xFF", "decode"},
      {"[1,2]]" + pad + "\xFF", "no parse"},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = file("d" + std::to_string(i++), c.bytes);
    std::string outcome;
    // fatalMessage runs the callable and returns its error text, or "<no error>". In the error
    // case outcome is still empty, so it is set afterwards.
    std::string msg = fatalMessage([&] {
      outcome = readStream<std::vector<std::int64_t>>(path) ? "ok" : "no parse";
    });
    if (msg != "<no error>") {
      EXPECT_EQ(msg, path + ": hGetContents: invalid argument (invalid byte sequence)");
      outcome = "decode";
    }
    EXPECT_EQ(outcome, c.outcome) << "case " << i - 1;
  }
}

// ---------------------------------------------------------------------------------------
// Round trips over random values

std::string randomString(std::mt19937_64& rng) {
  std::string s;
  // Lengths run from 0 to 11, so the empty string comes up as well.
  std::size_t n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c;
    // Weighted towards trouble: digits, H, quotes, backslash and ampersand are the characters that
    // interact with a preceding escape. The literal has 15 of them, so its closing zero byte is
    // never picked. Two of the six values reach the default branch.
    switch (rng() % 6) {
      case 0: c = static_cast<char32_t>(rng() % 32); break;              // controls
      case 1: c = static_cast<char32_t>(32 + rng() % 96); break;         // ASCII
      case 2: c = "0123456789H\"'\\&"[rng() % 15]; break;                // escape neighbours
      case 3: c = static_cast<char32_t>(0x80 + rng() % 0x780); break;     // two-byte forms
      default: c = static_cast<char32_t>(rng() % 0x110000); break;       // anything, surrogates too
    }
    utf8::append(s, c);
  }
  return s;
}

TEST(NotationRoundTrip, RandomValues) {
  std::uint64_t seed = testSeed();
  std::mt19937_64 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 20000; ++i) {
    std::int64_t iv = static_cast<std::int64_t>(rng());
    // The random shift spreads the values over all magnitudes. Without it nearly all would have 18
    // or more digits.
    if (i % 3 == 0) iv >>= rng() % 64;
    ASSERT_EQ(rd<std::int64_t>(showText(iv)), iv);
    // At precedence 7 negative values are written in parentheses, which the reader must take back.
    ASSERT_EQ(rd<std::int64_t>(showText(iv, 7)), iv);

    float fv = bitsToFloat(static_cast<std::uint32_t>(rng()));
    // The mask clears the exponent and keeps the sign, since random bits alone would rarely give a
    // subnormal. The unmasked draws include infinities and NaN.
    if (i % 4 == 0) fv = bitsToFloat(static_cast<std::uint32_t>(rng()) & 0x807FFFFF);  // subnormals
    auto f = rd<float>(showText(fv, static_cast<int>(rng() % 12)));
    ASSERT_TRUE(f) << showText(fv);
    // Only NaN-ness is checked for NaN, because sign and payload are not written. All other floats
    // must come back bit for bit, -0.0 included.
    if (std::isnan(fv)) ASSERT_TRUE(std::isnan(*f));
    else ASSERT_EQ(floatToBits(*f), floatToBits(fv)) << showText(fv);

    // Any code point may come up, surrogates included, since the notation writes them as numbers.
    char32_t c = static_cast<char32_t>(rng() % 0x110000);
    ASSERT_EQ(rd<char32_t>(showText(c)), c) << showText(c);

    std::string s = randomString(rng);
    ASSERT_EQ(rd<std::string>(showText(s)), s) << showText(s);
  }
  // Strings, lists and pairs are nested here, so each value must also stop at the right place for
  // the next one. There are no floats among them, so == is enough.
  std::vector<std::pair<std::string, std::vector<std::pair<char32_t, std::int64_t>>>> nested(200);
  for (auto& [name, col] : nested) {
    name = randomString(rng);
    col.resize(rng() % 5);
    for (auto& [k, v] : col) k = static_cast<char32_t>(rng() % 0x110000), v = static_cast<std::int64_t>(rng());
  }
  EXPECT_EQ(rd<decltype(nested)>(showText(nested)), nested);
}

}  // namespace
}  // namespace quorix
