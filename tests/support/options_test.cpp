/*
 * Runs the command-line readers over tables of words and compares what they report with the
 * expected results. SplitOptionWord cuts one word into name and inline value, and TakeOptionValue
 * fetches the value from that word or from the next. ReadCommandLine walks a whole argv and hands
 * options and operands to two callbacks. ReadOptions does the same against a table of rules and
 * returns an error text, empty when the reading succeeded. The callbacks append to a list, so
 * order and early stops are checked along with the words.
 */
#include "support/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarpon {
namespace {

TEST(OptionWordTest, OnlyALongOptionCarriesAValueAfterEquals) {
  struct Case {
    const char* word;
    const char* name;
    bool hasValue;
    const char* value;
  };
  // The cut is at the first equals sign, so "--format=a=b" keeps "a=b" as its value. It needs two
  // leading dashes: "-h=1" stays whole as a name. HasInlineValue is what tells "--format=" from
  // "--format", since the value is empty in both.
  const Case cases[] = {
      {"--format=json", "--format", true, "json"},
      {"--format=", "--format", true, ""},
      {"--format=a=b", "--format", true, "a=b"},
      {"--format", "--format", false, ""},
      {"--=x", "--", true, "x"},
      {"-h", "-h", false, ""},
      {"-h=1", "-h=1", false, ""},
  };
  for (const Case& c : cases) {
    const OptionWord option = SplitOptionWord(c.word);
    EXPECT_EQ(option.Word, c.word);
    EXPECT_EQ(option.Name, c.name) << c.word;
    EXPECT_EQ(option.HasInlineValue, c.hasValue) << c.word;
    EXPECT_EQ(option.InlineValue, c.value) << c.word;
  }
}

TEST(OptionWordTest, AValueIsInlineOrTheNextWord) {
  char program[] = "prog", format[] = "--format", json[] = "json", inlineText[] = "--format=text";
  char* argv[] = {program, format, json, inlineText};
  std::string value = "unchanged";
  int i = 1;
  // The value comes from the next word, and i is left on that word (1 becomes 2), not past it.
  ASSERT_TRUE(TakeOptionValue(4, argv, i, SplitOptionWord(argv[i]), value));
  EXPECT_EQ(value, "json");
  EXPECT_EQ(i, 2);
  // Here the value sits inside the word itself, so i must stay at 3.
  i = 3;
  ASSERT_TRUE(TakeOptionValue(4, argv, i, SplitOptionWord(argv[i]), value));
  EXPECT_EQ(value, "text");
  EXPECT_EQ(i, 3);
  // The last word has no next word to take.
  char* last[] = {program, format};
  i = 1;
  value = "unchanged";
  // A failed call leaves both value and i as they were.
  EXPECT_FALSE(TakeOptionValue(2, last, i, SplitOptionWord(last[i]), value));
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(i, 1);
}

// Each word read as "option:<word>" or "operand:<word>"; an option "--format" takes the next
// word; the callbacks refuse the word "stop".
std::vector<std::string> ReadWords(std::vector<std::string> words, bool* complete) {
  std::vector<char*> argv;
  std::string program = "prog";
  argv.push_back(program.data());
  // The pointers stay valid because words is not resized afterwards. No null pointer closes argv,
  // so argc alone bounds it.
  for (std::string& w : words) argv.push_back(w.data());
  const int argc = static_cast<int>(argv.size());
  std::vector<std::string> seen;
  *complete = ReadCommandLine(
      argc, argv.data(),
      [&](int& i) {
        const OptionWord option = SplitOptionWord(argv[i]);
        seen.push_back("option:" + option.Word);
        std::string value;
        // TakeOptionValue moves i through the reference, so the word taken as a value is not read
        // again: "--format -x dir" gives "value:-x" and then the operand "dir", with no option
        // "-x".
        if (option.Name == "--format" && TakeOptionValue(argc, argv.data(), i, option, value)) {
          seen.push_back("value:" + value);
        }
        // False ends the reading. The word has been recorded by then, so "--stop" still shows in
        // the list while "dir" after it does not.
        return option.Name != "--stop";
      },
      [&](const std::string& operand) {
        seen.push_back("operand:" + operand);
        return operand != "stop";
      });
  return seen;
}

TEST(ReadCommandLineTest, DoubleDashEndsTheOptionsAndALoneDashIsAnOperand) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> seen;
    bool complete;
  };
  // The first "--" is swallowed and a second one is an ordinary operand. An empty word counts as
  // an operand too.
  const Case cases[] = {
      {{}, {}, true},
      {{"dir", "-h", "-"}, {"operand:dir", "option:-h", "operand:-"}, true},
      {{"--format", "-x", "dir"}, {"option:--format", "value:-x", "operand:dir"}, true},
      {{"--", "--help", "--"}, {"operand:--help", "operand:--"}, true},
      {{"-V", "--stop", "dir"}, {"option:-V", "option:--stop"}, false},
      {{"stop", "-V"}, {"operand:stop"}, false},
      {{""}, {"operand:"}, true},
  };
  for (const Case& c : cases) {
    // Starts as the opposite of the expected result, so a call that did not set it would fail the
    // check.
    bool complete = !c.complete;
    EXPECT_EQ(ReadWords(c.words, &complete), c.seen) << ::testing::PrintToString(c.words);
    EXPECT_EQ(complete, c.complete) << ::testing::PrintToString(c.words);
  }
}


// The GNU forms against a small table: "--jobs"/-j with a value, "--force", "--forget-undo"
// and "--help"/-h without. Each case lists what was found as "name=value", operands as
// "operand:word", and the error that ended the reading.
TEST(ReadOptionsTest, GnuFormsOfShortAndLongOptions) {
  // A rule without a letter has no short form, and one without the last member takes no value.
  constexpr OptionRule kSpecs[] = {{"--jobs", 'j', true}, {"--force"}, {"--forget-undo"}, {"--help", 'h'}};
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> seen;
    const char* error;
  };
  // A long name may be shortened while one rule alone fits: "--jo" is enough for "--jobs", but
  // "--fo" fits both "--force" and "--forget-undo". In "-hj2" the h takes no value, so j is read
  // next and the rest, "2", is its value. A value may begin with a dash, as "-j -h" shows.
  const Case cases[] = {
      {{"-j4"}, {"--jobs=4"}, ""},
      {{"-j", "4"}, {"--jobs=4"}, ""},
      {{"--jobs=4"}, {"--jobs=4"}, ""},
      {{"--jobs", "4"}, {"--jobs=4"}, ""},
      {{"--jo", "2"}, {"--jobs=2"}, ""},
      {{"--j=2", "dir"}, {"--jobs=2", "operand:dir"}, ""},
      {{"-hj2"}, {"--help=", "--jobs=2"}, ""},
      {{"--forc", "--forg", "--he"}, {"--force=", "--forget-undo=", "--help="}, ""},
      {{"--fo"}, {}, "option --fo is ambiguous: it may be --force, --forget-undo"},
      {{"--force=1"}, {}, "option --force takes no value"},
      {{"--jobs"}, {}, "option --jobs needs a value"},
      {{"-j"}, {}, "option -j needs a value"},
      {{"-x"}, {}, "unknown option -x"},
      {{"-hx"}, {"--help="}, "unknown option -x"},
      {{"--jobsx"}, {}, "unknown option --jobsx"},
      {{"--", "-j4"}, {"operand:-j4"}, ""},
      {{"-j", "-h"}, {"--jobs=-h"}, ""},
  };
  for (const Case& c : cases) {
    // The case is const, so argv points into a writable copy.
    std::vector<std::string> words = c.words;
    std::vector<char*> argv;
    std::string program = "prog";
    argv.push_back(program.data());
    for (std::string& w : words) argv.push_back(w.data());
    std::vector<std::string> seen;
    const std::string error = ReadOptions(
        static_cast<int>(argv.size()), argv.data(), kSpecs,
        [&](const OptionRule& option, const std::string& value) {
          // Logs the long name from the rule, so "-j4", "--jo" and "--jobs" all show as "--jobs".
          seen.push_back(std::string(option.Long) + "=" + value);
          // An empty string reports no error and lets the reading go on.
          return std::string();
        },
        [&](const std::string& operand) {
          seen.push_back("operand:" + operand);
          return std::string();
        });
    // Compared in the failing cases too: "-hx" has already handed over "--help" when x turns out
    // to be unknown.
    EXPECT_EQ(seen, c.seen) << ::testing::PrintToString(c.words);
    EXPECT_EQ(error, c.error) << ::testing::PrintToString(c.words);
  }
}

}  // namespace
}  // namespace tarpon
