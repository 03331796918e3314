// The words of a command line, read in the GNU manner: a word of two or more characters that
// begins with '-' is an option, "--" ends the options, and every other word (a lone "-" too)
// is an operand. A long option may carry its value after '=' ("--format=json") or take the
// next word as its value ("--format json").
#ifndef TARPON_SUPPORT_OPTIONS_H_
#define TARPON_SUPPORT_OPTIONS_H_

#include <functional>
#include <string>

namespace tarpon {

// An option word taken apart.
struct OptionWord {
  std::string Word;  // as given
  // "--name" without its "=value" part; a short option ("-x", "-x=1") is a name as a whole.
  std::string Name;
  bool HasInlineValue = false;  // a long option with "=": the value is InlineValue
  std::string InlineValue;
};

OptionWord SplitOptionWord(const std::string& word);

// The value of an option that takes one: its inline value, else the next word of argv, and
// then i moves past that word. False, with value and i unchanged, when there is neither.
bool TakeOptionValue(int argc, const char* const* argv, int& i, const OptionWord& option, std::string& value);

// Reads argv[1] to argv[argc - 1] in order: onOption(i) for each option word (it may move i
// past a value it takes), onOperand(word) for each operand. Stops at the first call that
// returns false, and returns false then; true when every word was read.
bool ReadCommandLine(int argc, const char* const* argv, const std::function<bool(int& i)>& onOption,
                     const std::function<bool(const std::string& operand)>& onOperand);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_OPTIONS_H_
