// varn-check --compare on pairs of work-unit outputs: which pairs agree, and that the message
// names the first difference (line number and both lines) or the fault of equal outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/compare.hpp"

namespace {

// A finished output of K = 1..2: two records that hold, a work line per K, the closing line.
const std::string RECORDS = "10 1 272809\n12 1 83956937\n";
// The text ends with its own line end, as the other pieces do, so joining pieces always gives
// whole lines and a cut line appears only where a case makes one.
const std::string WORK_1 = "Work: K=1 candidates=3685421 base2_tests=5344307 hash=4f81fcb131ae2878\n";
const std::string WORK_2 = "Work: K=2 candidates=0 base2_tests=0 hash=cbf29ce484222325\n";
const std::string DONE = "Done: KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=2\n";
const std::string GOOD = RECORDS + WORK_1 + WORK_2 + DONE;

struct Case {
  const char* what;
  // Whole output texts, not paths; the messages call them A and B.
  std::string a, b;
  // False also for two identical texts when what they share is faulty or unfinished.
  bool agree;
  // Pieces that must each occur somewhere in the message; their order and the text between them
  // are not checked.
  std::vector<std::string> message_parts;
};

TEST(CompareOutputs, AgreementAndTheFirstDifference) {
  const std::string other_hash = RECORDS + "Work: K=1 candidates=3685421 base2_tests=5344307 hash=4f81fcb131ae2879\n" +
                                 WORK_2 + DONE;
  // Unequal pairs come first, then equal pairs that must still be refused. For example, RECORDS +
  // WORK_1 on both sides matches byte for byte, but its last line, 3, is a work line, so the
  // outputs count as cut short.
  const std::vector<Case> cases = {
      {"equal finished outputs", GOOD, GOOD, true, {"agree: 2 records, 2 work lines"}},
      {"an empty range: only the closing line", DONE, DONE, true, {"agree: 0 records, 0 work lines"}},
      {"one hash digit", GOOD, other_hash, false,
       {"differ at line 3", "A:3: Work: K=1", "hash=4f81fcb131ae2878", "B:3: Work: K=1", "hash=4f81fcb131ae2879"}},
      {"a record missing in B", GOOD, "10 1 272809\n" + WORK_1 + WORK_2 + DONE, false,
       {"differ at line 2", "A:2: 12 1 83956937", "B:2: Work: K=1"}},
      {"B cut short after a work line", GOOD, RECORDS + WORK_1, false,
       {"B ends after line 3; A:4: Work: K=2"}},
      {"A cut short inside a line", RECORDS + "Work: K=1 cand", GOOD, false,
       {"differ at line 3", "A:3: Work: K=1 cand"}},
      {"A lacks only the last line end", GOOD.substr(0, GOOD.size() - 1), GOOD, false,
       {"A ends without a line end at line 5, B with one"}},
      {"both cut short in the same place", RECORDS + WORK_1, RECORDS + WORK_1, false,
       {"line 3", "the last line is not the closing \"Done:\" line"}},
      {"both empty", "", "", false, {"equal but empty"}},
      {"the same composite record in both", "10 1 272819\n" + DONE, "10 1 272819\n" + DONE, false,
       {"line 1 (10 1 272819): record fails: term 0 (272819) is composite"}},
      {"a closing line in the middle", DONE + GOOD, DONE + GOOD, false, {"line 1", "a \"Done:\" line before the end"}},
      {"a work line with a short hash", RECORDS + "Work: K=1 candidates=1 base2_tests=1 hash=12\n" + DONE,
       RECORDS + "Work: K=1 candidates=1 base2_tests=1 hash=12\n" + DONE, false, {"line 3", "malformed work line"}},
      {"a line that is no record", "hello\n" + DONE, "hello\n" + DONE, false, {"line 1 (hello): malformed"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since the loop goes on after one.
    SCOPED_TRACE(c.what);
    const varn::check::Comparison comparison = varn::check::compare_outputs("A", c.a, "B", c.b);
    // Does not stop the case, so the message parts below are checked even when the verdict is
    // wrong.
    EXPECT_EQ(comparison.agree, c.agree) << comparison.message;
    for (const std::string& part : c.message_parts)
      EXPECT_NE(comparison.message.find(part), std::string::npos) << comparison.message << " lacks " << part;
  }
}

}  // namespace
