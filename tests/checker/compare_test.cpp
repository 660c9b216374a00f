// varn-check --compare on pairs of work-unit outputs: which pairs agree, and that the message
// names the first difference (line number and both lines) or the fault of equal outputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checker/compare.hpp"

namespace {

// A finished output of K = 1..2: two records that hold, a work line per K, the closing line.
const std::string RECORDS = "10 1 272809\n12 1 83956937\n";
const std::string WORK_1 = "Work: K=1 candidates=3685421 base2_tests=5344307 hash=4f81fcb131ae2878\n";
// A K that yields no candidates still has its work line. The text equals what work(2) builds in
// the second test.
const std::string WORK_2 = "Work: K=2 candidates=0 base2_tests=0 hash=cbf29ce484222325\n";
// K_TOTAL=2 matches the two work lines above, and KMIN and KMAX span exactly their K. Changing one
// of these without the other makes GOOD an output that disagrees with itself.
const std::string DONE = "Done: KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=2\n";
// Five lines in a fixed order: records on 1 and 2, work lines on 3 and 4, the closing line on 5.
// The line numbers expected below count on this layout. The definition must stay after its parts,
// since constants here are initialized in the order they are written.
const std::string GOOD = RECORDS + WORK_1 + WORK_2 + DONE;

// One pair of outputs with the verdict and the pieces of message it must give.
struct Case {
  const char* what;
  // Passed under the names "A" and "B", which the messages use as prefixes, as in "A:3:".
  std::string a, b;
  // False for differing outputs, and also for equal ones that are empty, cut short or malformed.
  bool agree;
  // Each piece must occur somewhere in the message; their order and the text between them are not
  // checked.
  std::vector<std::string> message_parts;
};

// Differing pairs must be reported by their first difference, while equal pairs must still pass as
// a finished output before they agree.
TEST(CompareOutputs, AgreementAndTheFirstDifference) {
  const std::string other_hash = RECORDS + "Work: K=1 candidates=3685421 base2_tests=5344307 hash=4f81fcb131ae2879\n" +
                                 WORK_2 + DONE;
  const std::vector<Case> cases = {
      {"equal finished outputs", GOOD, GOOD, true, {"agree: 2 records, 2 work lines"}},
      {"a range without admissible K: only the closing line", "Done: KMIN=29 KMAX=29 SHIFT=0 K_TOTAL=0\n",
       "Done: KMIN=29 KMAX=29 SHIFT=0 K_TOTAL=0\n", true, {"agree: 0 records, 0 work lines"}},
      {"an empty range", "Done: KMIN=10 KMAX=5 SHIFT=0 K_TOTAL=0\n", "Done: KMIN=10 KMAX=5 SHIFT=0 K_TOTAL=0\n",
       true, {"agree: 0 records, 0 work lines"}},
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
       {"line 1 (10 1 272819): record fails: term 0 of 0..9 (272819) is composite"}},
      {"a closing line in the middle", DONE + GOOD, DONE + GOOD, false, {"line 1", "a \"Done:\" line before the end"}},
      {"a work line with a short hash", RECORDS + "Work: K=1 candidates=1 base2_tests=1 hash=12\n" + DONE,
       RECORDS + "Work: K=1 candidates=1 base2_tests=1 hash=12\n" + DONE, false, {"line 3", "malformed work line"}},
      {"a line that is no record", "hello\n" + DONE, "hello\n" + DONE, false, {"line 1 (hello): malformed"}},
  };
  for (const Case& c : cases) {
    // The expectations below don't stop the loop, so a failure needs the case's name to be found
    // in the table.
    SCOPED_TRACE(c.what);
    const varn::check::Comparison comparison = varn::check::compare_outputs("A", c.a, "B", c.b);
    EXPECT_EQ(comparison.agree, c.agree) << comparison.message;
    // Pieces are looked up one by one, so a failure tells which of them is lacking.
    for (const std::string& part : c.message_parts)
      EXPECT_NE(comparison.message.find(part), std::string::npos) << comparison.message << " lacks " << part;
  }
}

// Two equal outputs agree only when their lines are those of a finished unit of the range
// that the closing line names.
TEST(CompareOutputs, TheLinesFollowTheRange) {
  // K is not checked, so the cases can also build lines for a K that should have none, such as 29.
  const auto work = [](int K) { return "Work: K=" + std::to_string(K) + " candidates=0 base2_tests=0 hash=cbf29ce484222325\n"; };
  // Takes the fields as raw text, so a case can write values a 32-bit int cannot hold, such as
  // KMIN=2147483648, one above the maximum.
  const auto done = [](const std::string& fields) { return "Done: " + fields + "\n"; };
  const struct {
    const char* what;
    std::string output;
    bool agree;
    // One piece of the message. A trailing line end in it pins the wording: "1 work line\n" would
    // not match "1 work lines".
    const char* message_part;
  } cases[] = {
      {"the inadmissible K between have no work line", work(28) + work(30) + done("KMIN=28 KMAX=30 SHIFT=0 K_TOTAL=2"),
       true, "agree: 0 records, 2 work lines"},
      {"KMIN 0 searches from K = 1", work(1) + done("KMIN=0 KMAX=1 SHIFT=7 K_TOTAL=1"), true, "agree"},
      {"one record and one work line, in the singular", "10 1 272809\n" + WORK_1 + done("KMIN=1 KMAX=1 SHIFT=0 K_TOTAL=1"),
       true, "agree: 1 record, 1 work line, which holds\n"},
      {"K_TOTAL above one work line", work(1) + done("KMIN=1 KMAX=1 SHIFT=0 K_TOTAL=2"), false,
       "K_TOTAL=2, but the output holds 1 work line\n"},
      {"only a closing line of a range with admissible K", done("KMIN=1 KMAX=1000 SHIFT=0 K_TOTAL=999"), false,
       "line 1 (Done: KMIN=1 KMAX=1000 SHIFT=0 K_TOTAL=999): no work line of K=1, an admissible K of KMIN=1 KMAX=1000"},
      {"a record of K = 1 before the closing line of K = 5", RECORDS + done("KMIN=5 KMAX=5 SHIFT=0 K_TOTAL=0"), false,
       "line 1 (10 1 272809): a record of K=1 where those of K=5 come"},
      {"a record of another K before a work line", "10 1 272809\n" + work(2) + done("KMIN=2 KMAX=2 SHIFT=0 K_TOTAL=1"),
       false, "line 1 (10 1 272809): a record of K=1 where those of K=2 come"},
      {"a record after the last work line", work(1) + RECORDS + done("KMIN=1 KMAX=1 SHIFT=0 K_TOTAL=1"), false,
       "line 2 (10 1 272809): a record of K=1 after the last work line due in KMIN=1 KMAX=1"},
      {"a work line twice", work(7) + work(7) + done("KMIN=7 KMAX=8 SHIFT=0 K_TOTAL=2"), false,
       "line 2 (Work: K=7 candidates=0 base2_tests=0 hash=cbf29ce484222325): the work line of K=7 where that of K=8 is due"},
      {"descending work lines", work(2) + work(1) + done("KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=2"), false,
       "line 1 (Work: K=2 candidates=0 base2_tests=0 hash=cbf29ce484222325): the work line of K=2 where that of K=1 is due"},
      {"a work line of an inadmissible K", work(28) + work(29) + work(30) + done("KMIN=28 KMAX=30 SHIFT=0 K_TOTAL=3"),
       false, "line 2 (Work: K=29 candidates=0 base2_tests=0 hash=cbf29ce484222325): the work line of K=29 where that of K=30"},
      {"a work line beyond KMAX", work(1) + work(2) + work(3) + done("KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=3"), false,
       "line 3 (Work: K=3 candidates=0 base2_tests=0 hash=cbf29ce484222325): a work line of K=3 after the last one due in KMIN=1 KMAX=2"},
      {"a work line missing at the end", work(1) + done("KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=1"), false,
       "line 2 (Done: KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=1): no work line of K=2"},
      {"K_TOTAL above the work lines", GOOD.substr(0, GOOD.size() - DONE.size()) + done("KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=3"),
       false, "line 5 (Done: KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=3): K_TOTAL=3, but the output holds 2 work lines"},
      {"K_TOTAL below them", work(1) + work(2) + done("KMIN=1 KMAX=2 SHIFT=0 K_TOTAL=1"), false,
       "K_TOTAL=1, but the output holds 2 work lines"},
      {"negative fields in the closing line", work(7) + work(7) + done("KMIN=-7 KMAX=7 SHIFT=-1 K_TOTAL=2"), false,
       "line 3 (Done: KMIN=-7 KMAX=7 SHIFT=-1 K_TOTAL=2): malformed closing line"},
      {"a field beyond 32 bits", done("KMIN=2147483648 KMAX=1 SHIFT=0 K_TOTAL=0"), false, "malformed closing line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The same text on both sides leaves no difference to find, so the verdict rests on the check
    // of the lines against the range.
    const varn::check::Comparison comparison = varn::check::compare_outputs("A", c.output, "B", c.output);
    EXPECT_EQ(comparison.agree, c.agree) << comparison.message;
    // Checked for agreeing rows too, whose message must give the right counts.
    EXPECT_NE(comparison.message.find(c.message_part), std::string::npos) << comparison.message;
  }
}

}  // namespace
