// The parameter, argument and state parsers on in-memory text: tables of the documented cases,
// and random texts checked against sscanf (the scan formats themselves) and std::from_chars.
#include "driver/parameters.hpp"
#include "driver/scan.hpp"
#include "driver/state.hpp"

#include <gtest/gtest.h>

#include "tests/support/seeds.hpp"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace varn {
namespace {

// Checks how command-line words, parameter text and state text become 32-bit numbers, and when a
// state record lets a run resume. The table tests compare the status first, then read the values
// only for ok and the offending name only for out_of_range. The ScanNumbers tests call
// scan_numbers directly, because its end-of-text flag, counts and range verdicts need finer checks
// than a parser's status gives. The last test hands ready-made records to resumption_from, with no
// parsing. The tests share no state, and each random one seeds its own generator under its own
// name.
struct ArgumentCase {
  std::vector<const char*> arguments;  // after the program name
  ParseStatus status;
  Parameters expected;  // with ok
  const char* bad_name;  // with out_of_range
  // The number's own characters, sign included, without what follows it: "+99999999999x" is
  // reported as "+99999999999".
  const char* bad_text;
};

TEST(ParseArguments, TableOfCases) {
  // Three or four words are accepted, and any other number of them here is a usage error. Each
  // word is read on its own up to the first character that cannot continue the number, so "1,5"
  // gives 1. A word with no number in it gives 0, whereas in the text parsers below such a word
  // ends the scan.
  const ArgumentCase cases[] = {
      {{"10", "20", "5", "x"}, ParseStatus::ok, {10, 20, 5, 0}, nullptr, nullptr},
      {{"12abc", "20", "5"}, ParseStatus::ok, {12, 20, 5, 0}, nullptr, nullptr},
      {{" 7", "+8", "-9"}, ParseStatus::ok, {7, 8, -9, 0}, nullptr, nullptr},
      {{"x", "", "abc"}, ParseStatus::ok, {0, 0, 0, 0}, nullptr, nullptr},
      {{"1", "2", "-", "+"}, ParseStatus::ok, {1, 2, 0, 0}, nullptr, nullptr},
      {{"1", "2", "3", "4"}, ParseStatus::ok, {1, 2, 3, 4}, nullptr, nullptr},
      {{"1", "2", "3", "4 5"}, ParseStatus::ok, {1, 2, 3, 4}, nullptr, nullptr},
      {{"0000000000000000000042", "1,5", "\t\n3"}, ParseStatus::ok, {42, 1, 3, 0}, nullptr, nullptr},
      {{"2147483647", "-2147483648", "0"}, ParseStatus::ok, {2147483647, INT32_MIN, 0, 0}, nullptr, nullptr},
      {{"1", "2147483648", "0"}, ParseStatus::out_of_range, {}, "KMAX", "2147483648"},
      {{"-2147483649", "2", "0"}, ParseStatus::out_of_range, {}, "KMIN", "-2147483649"},
      {{"1", "2", "+99999999999x"}, ParseStatus::out_of_range, {}, "SHIFT", "+99999999999"},
      {{"1", "2", "3", "123456789012345678901234567890"}, ParseStatus::out_of_range, {}, "LINEAR",
       "123456789012345678901234567890"},
      {{}, ParseStatus::usage, {}, nullptr, nullptr},
      {{"1"}, ParseStatus::usage, {}, nullptr, nullptr},
      {{"10", "20"}, ParseStatus::usage, {}, nullptr, nullptr},
      {{"1", "2", "3", "4", "5"}, ParseStatus::usage, {}, nullptr, nullptr},
  };
  for (const ArgumentCase& c : cases) {
    // Unlike the argv of main, this vector has no null pointer after the last word, so the count
    // is the parser's only bound. The count includes the program name: three numbers make it 4.
    std::vector<const char*> argv = {"varn"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // The brackets keep empty and blank arguments visible in a failure message.
    std::string shown;
    for (const char* argument : c.arguments) shown += std::string(" [") + argument + "]";
    SCOPED_TRACE("arguments:" + shown);
    const ParameterParse parse = parse_arguments(static_cast<int>(argv.size()), argv.data());
    // A wrong status ends the whole test here, since the fields compared below have a meaning only
    // under the expected status.
    ASSERT_EQ(parse.status, c.status);
    if (c.status == ParseStatus::ok) {
      EXPECT_EQ(parse.parameters.KMIN, c.expected.KMIN);
      EXPECT_EQ(parse.parameters.KMAX, c.expected.KMAX);
      EXPECT_EQ(parse.parameters.SHIFT, c.expected.SHIFT);
      EXPECT_EQ(parse.parameters.LINEAR, c.expected.LINEAR);
      EXPECT_FALSE(parse.parameters.from_file);
    }
    if (c.status == ParseStatus::out_of_range) {
      EXPECT_STREQ(parse.bad_name, c.bad_name);
      EXPECT_EQ(parse.bad_text, c.bad_text);
    }
  }
}

// Serves both text tables: expected holds four values for parameters and six for a state record.
// The text is a std::string so that a case can contain a null character.
struct TextCase {
  std::string text;
  ParseStatus status;
  std::vector<std::int32_t> expected;  // the fields, with ok
  const char* bad_name;                // with out_of_range
};

TEST(ParseParameterText, TableOfCases) {
  // The fourth number is optional: if it is absent or unreadable, LINEAR is 0, but one that is too
  // large still fails the parse. In "1 120 0,5" the comma ends the scan, so the 5 is never taken.
  // The case with an explicit length of 8 keeps its null character and the 0 after it; the null is
  // not white space, so only two numbers are found.
  const TextCase cases[] = {
      {"1 120 0", ParseStatus::ok, {1, 120, 0, 0}, nullptr},
      {"1 120 0\n", ParseStatus::ok, {1, 120, 0, 0}, nullptr},
      {"1\n120\n0\n5\n", ParseStatus::ok, {1, 120, 0, 5}, nullptr},
      {"\t1\t120\r\n0 \r\n 7 junk 9", ParseStatus::ok, {1, 120, 0, 7}, nullptr},
      {"1 120 0 x", ParseStatus::ok, {1, 120, 0, 0}, nullptr},
      {"1 120 0,5", ParseStatus::ok, {1, 120, 0, 0}, nullptr},
      {"1 120 0 5 6 7 8", ParseStatus::ok, {1, 120, 0, 5}, nullptr},
      {"-5 +6 -0 -1", ParseStatus::ok, {-5, 6, 0, -1}, nullptr},
      {"1 120 0 99999999999 7", ParseStatus::out_of_range, {}, "LINEAR"},
      {"1 -99999999999 0", ParseStatus::out_of_range, {}, "KMAX"},
      {"1 120", ParseStatus::too_few_numbers, {}, nullptr},
      {"", ParseStatus::too_few_numbers, {}, nullptr},
      {" \n\t ", ParseStatus::too_few_numbers, {}, nullptr},
      {"1,120,0", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 x 0", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 -", ParseStatus::too_few_numbers, {}, nullptr},
      {std::string("1 120\0 0", 8), ParseStatus::too_few_numbers, {}, nullptr},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    const ParameterParse parse = parse_parameter_text(c.text.data(), c.text.size());
    ASSERT_EQ(parse.status, c.status);
    if (c.status == ParseStatus::ok) {
      const Parameters& p = parse.parameters;
      // The extra parentheses are needed: without them the preprocessor would split the macro's
      // arguments at the commas inside the braces.
      EXPECT_EQ((std::vector<std::int32_t>{p.KMIN, p.KMAX, p.SHIFT, p.LINEAR}), c.expected);
      EXPECT_TRUE(p.from_file);
    }
    if (c.status == ParseStatus::out_of_range) {
      EXPECT_STREQ(parse.bad_name, c.bad_name);
    }
  }
}

TEST(ParseStateText, TableOfCases) {
  // All six numbers are required, and whatever follows the sixth is ignored, even a second record.
  // The parser does not judge the values: a pass count of 6 parses as ok, and its effect is
  // decided in resumption_from.
  const TextCase cases[] = {
      {"1 120 0 50 3 7\n", ParseStatus::ok, {1, 120, 0, 50, 3, 7}, nullptr},
      {"1 120 0 50 3 7\r\n", ParseStatus::ok, {1, 120, 0, 50, 3, 7}, nullptr},
      {"1 120 0 50 3 7", ParseStatus::ok, {1, 120, 0, 50, 3, 7}, nullptr},
      {"1\t120\n0  50\n3\n6 trailing", ParseStatus::ok, {1, 120, 0, 50, 3, 6}, nullptr},
      {"1 120 0 121 0 7\n1 2 3 4 5 6\n", ParseStatus::ok, {1, 120, 0, 121, 0, 7}, nullptr},
      {"", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 0 50 3", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 0 5", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 0 50 3 x", ParseStatus::too_few_numbers, {}, nullptr},
      {"1 120 0 2147483648 3 7", ParseStatus::out_of_range, {}, "K"},
      {"1 120 0 50 -2147483649 7", ParseStatus::out_of_range, {}, "ITER"},
      {"1 120 0 50 3 77777777777", ParseStatus::out_of_range, {}, "ITER_COUNT"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    const StateParse parse = parse_state_text(c.text.data(), c.text.size());
    ASSERT_EQ(parse.status, c.status);
    if (c.status == ParseStatus::ok) {
      const StateRecord& r = parse.record;
      EXPECT_EQ((std::vector<std::int32_t>{r.KMIN, r.KMAX, r.SHIFT, r.K, r.ITER, r.ITER_COUNT}),
                c.expected);
    }
    if (c.status == ParseStatus::out_of_range) {
      EXPECT_STREQ(parse.bad_name, c.bad_name);
    }
  }
}

// The scan stops with hit_end only where a longer text could change the result.
TEST(ScanNumbers, ReportsWhereTheTextEndedTooSoon) {
  // After "1 2 3" another digit could still make the last number 34, so the end matters; the space
  // in "1 2 3 " closes the number. A lone "-" could become "-4", but no further text can turn "x"
  // into a number.
  const struct {
    const char* text;
    int wanted;
    bool hit_end;
  } cases[] = {
      {"1 2 3", 3, true},   {"1 2 3 ", 3, false}, {"1 2 ", 3, true},
      {"1 2 x", 3, false},  {"1 2 -", 3, true},   {"", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(scan_numbers(c.text, std::strlen(c.text), c.wanted).hit_end, c.hit_end);
  }
}

// A random text over the characters that matter to "%d": white space, signs, digits, a comma,
// a letter. Digit runs are kept to nine digits so that every number fits 32 bits.
std::string random_text(std::mt19937_64& random, std::size_t max_length) {
  // The digits are repeated four times, so 40 of the 50 characters are digits and most texts
  // contain real numbers.
  static const char alphabet[] = " \t\n\r\v\f+-0123456789012345678901234567890123456789,x";
  std::string text;
  const std::size_t length = random() % (max_length + 1);
  int digit_run = 0;
  while (text.size() < length) {
    // The -1 leaves out the terminating null, which would cut the text short for sscanf but not
    // for scan_numbers.
    const char c = alphabet[random() % (sizeof alphabet - 1)];
    const bool digit = c >= '0' && c <= '9';
    // Draws again instead of adding a tenth digit. The largest run, 999999999, is below
    // 2147483647; a number that did not fit would leave the sscanf result undefined.
    if (digit && digit_run == 9) continue;
    digit_run = digit ? digit_run + 1 : 0;
    text += c;
  }
  return text;
}

TEST(ScanNumbers, AgreesWithSscanfOnRandomTexts) {
  std::mt19937_64 random = test::seeded_rng("ScanNumbers.AgreesWithSscanfOnRandomTexts");
  for (int round = 0; round < 200000; ++round) {
    const std::string text = random_text(random, 40);
    int v[6] = {};
    int parameters = std::sscanf(text.c_str(), "%d %d %d %d\n", &v[0], &v[1], &v[2], &v[3]);
    if (parameters < 0) parameters = 0;  // EOF before the first conversion
    const ScannedNumbers four = scan_numbers(text.data(), text.size(), 4);
    // Finding fewer numbers than wanted is not an error status: even an empty text is "converted",
    // with a count of 0.
    ASSERT_EQ(four.status, ScanStatus::converted) << "[" << text << "]";
    ASSERT_EQ(four.converted, parameters) << "[" << text << "]";
    for (int i = 0; i < parameters; ++i) ASSERT_EQ(four.values[i], v[i]) << "[" << text << "]";

    // v still holds values from the first call, which does no harm because only the entries this
    // call converted are compared.
    int state = std::sscanf(text.c_str(), "%d %d %d %d %d %d\n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (state < 0) state = 0;
    const ScannedNumbers six = scan_numbers(text.data(), text.size(), 6);
    ASSERT_EQ(six.converted, state) << "[" << text << "]";
    for (int i = 0; i < state; ++i) ASSERT_EQ(six.values[i], v[i]) << "[" << text << "]";
  }
}

// Long digit strings: the verdict on 32 bits must match std::from_chars on the same digits.
TEST(ScanNumbers, JudgesTheRangeLikeFromChars) {
  std::mt19937_64 random = test::seeded_rng("ScanNumbers.JudgesTheRangeLikeFromChars");
  std::vector<std::string> numbers = {"2147483647", "2147483648", "-2147483648", "-2147483649",
                                      "+2147483647", "+2147483648", "00002147483647", "-0"};
  for (int round = 0; round < 100000; ++round) {
    // Picks a plus, a minus or a space; the space stands for no sign and is cleared on the next
    // line.
    std::string number = std::string("+- ").substr(random() % 3, 1);
    if (number == " ") number.clear();
    const int digits = 1 + static_cast<int>(random() % 24);
    // Mostly near the 10-digit boundary, with leading zeros now and then.
    const bool zeros = random() % 4 == 0;
    // With zeros set, the first half of the digits is 0: 18 digits become nine zeros and nine
    // random digits, which fit 32 bits. A verdict based on length alone would fail here.
    for (int i = 0; i < digits; ++i) number += zeros && i < digits / 2 ? '0' : char('0' + random() % 10);
    numbers.push_back(number);
  }
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    // std::from_chars accepts a minus sign but not a plus, so the plus is removed for the
    // reference only.
    const std::string digits = number[0] == '+' ? number.substr(1) : number;
    std::int32_t reference = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), reference);
    // Holds for numbers out of range too: from_chars still moves past all the digits and reports
    // the overflow only in error.
    ASSERT_EQ(end, digits.data() + digits.size());
    // The space and the "x" show that the scan skips leading blanks, stops at the letter and keeps
    // both out of bad_text.
    const std::string text = " " + number + "x";
    const ScannedNumbers scan = scan_numbers(text.data(), text.size(), 1);
    if (error == std::errc::result_out_of_range) {
      ASSERT_EQ(scan.status, ScanStatus::out_of_range);
      ASSERT_EQ(scan.bad_text, number);
    } else {
      ASSERT_EQ(scan.status, ScanStatus::converted);
      ASSERT_EQ(scan.converted, 1);
      ASSERT_EQ(scan.values[0], reference);
    }
  }
}

TEST(ResumptionFrom, ResumesOnlyTheSameRunAndItsPassOnlyWithSevenPasses) {
  // KMIN, KMAX and SHIFT must all match for a resumption. A pass count other than 7 keeps K but
  // restarts it at pass 0. K=9999 with pass 9 comes back unchanged although KMAX is 120, so a
  // caller cannot rely on this function for range checks.
  const struct {
    StateRecord record;
    bool resume;
    std::int32_t K;
    std::int32_t ITER;
  } cases[] = {
      {{1, 120, 0, 50, 3, 7}, true, 50, 3},
      {{1, 120, 0, 50, 3, 6}, true, 50, 0},
      {{1, 120, 0, 50, 3, 0}, true, 50, 0},
      {{1, 120, 0, 121, 0, 7}, true, 121, 0},
      {{1, 120, 0, 9999, 9, 7}, true, 9999, 9},
      {{1, 120, 5, 50, 3, 7}, false, 0, 0},
      {{2, 120, 0, 50, 3, 7}, false, 0, 0},
      {{1, 121, 0, 50, 3, 7}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const Resumption resumption = resumption_from(c.record, 1, 120, 0);
    EXPECT_EQ(resumption.resume, c.resume);
    // Without a resumption the zeros in the table are only fillers, so K and ITER are not
    // compared.
    if (c.resume) {
      EXPECT_EQ(resumption.K, c.K);
      EXPECT_EQ(resumption.ITER, c.ITER);
    }
  }
}

}  // namespace
}  // namespace varn
