// The FastA pieces that neither program uses: the text form of a record (its failing fields
// included) and the whole-file reader.
#include "FastAExtras.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "Fatal.h"
#include "ProgramRunner.h"
#include "TestSupport.h"
#include "TextIO.h"

namespace quorix {
namespace {

using test::outcome;

const std::string kHead = std::string("!") + kHeadEmpty;
const std::string kFoldr1 = std::string("!") + kFoldr1Empty;

TEST(FastAText, WrittenAsARecord) {
  EXPECT_EQ(showText(FastA("A", "AC")), R"(FastA {header = "A", sequence = "AC"})");
  EXPECT_EQ(showText(FastA("A", "AC"), 11), R"((FastA {header = "A", sequence = "AC"}))");
  EXPECT_EQ(showText(FastA("q\"\\\r", "Caf\xC3\xA9" "1\t")),
            R"(FastA {header = "q\"\\\r", sequence = "Caf\233\&1\t"})");
  EXPECT_EQ(showText(toFastARecords(">A\nC\n>B\nG\n")),
            R"([FastA {header = "A", sequence = "C"},FastA {header = "B", sequence = "G"}])");
  EXPECT_EQ(showText(std::vector<FastA>{}), "[]");
}

// Writing a record fails at the first field it cannot give, after the text before it.
TEST(FastAText, FailingFieldFailsWhenWritten) {
  auto recs = toFastARecords(">\n>B\n");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(outcome([&] { return showText(recs[0]); }), kHead);
  TextOut o;
  EXPECT_EQ(outcome([&] {
              show(o, recs[1]);
              return std::string();
            }),
            kFoldr1);
  EXPECT_EQ(o.str(), R"(FastA {header = "B", sequence = )");
}

TEST(FastAFile, ReadsTheWholeFileIntoRecords) {
  ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
  initTextEncoding();
  test::Scratch dir;
  std::vector<FastA> recs = parseFastAFile(dir.write("q.fa", std::string(fasta3)));
  EXPECT_EQ(showText(recs), R"([FastA {header = "hdr1", sequence = "aatt"},)"
                            R"(FastA {header = "hdr2 len > 5", sequence = "ggcc"},)"
                            R"(FastA {header = "hdr3", sequence = "gaattc"}])");
}

}  // namespace
}  // namespace quorix
