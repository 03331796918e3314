// The words of a command line, read in the GNU manner: a word of two or more characters that
// begins with '-' is an option, "--" ends the options, and every other word (a lone "-" too)
// is an operand. A long option may carry its value after '=' ("--format=json") or take the
// next word as its value ("--format json"), and may be shortened to any prefix that names no
// other option ("--fo=json"). A short option takes its value from the rest of its word or the
// next word ("-j4", "-j 4"); short options without a value may share a word ("-hV").
#ifndef TARPON_SUPPORT_OPTIONS_H_
#define TARPON_SUPPORT_OPTIONS_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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

// An option a program knows: its long name with the leading "--", its short letter (0 for
// none), and whether it takes a value.
struct OptionRule {
  std::string_view Long;
  char Short = 0;
  bool TakesValue = false;
};

// The option that word names in rules, by its exact long name, an unambiguous prefix of one,
// or its short letter ("-j", also "-j4"). Null, with *error the usage message, when it names
// none or more than one.
const OptionRule* FindOption(std::span<const OptionRule> rules, const OptionWord& word, std::string* error);

// Called for each option found, with its value ("" for an option without one). Returns the
// usage error the option makes, or "" to go on.
using OptionHandler = std::function<std::string(const OptionRule& option, const std::string& value)>;
// Called for each operand. Returns the usage error it makes, or "" to go on.
using OperandHandler = std::function<std::string(const std::string& operand)>;

// Reads argv[1] to argv[argc - 1] against rules. Returns the first usage error ("unknown
// option -x", "option --jobs needs a value", "option --json takes no value", an ambiguous
// prefix, or what a handler returned), or "" when every word was read.
std::string ReadOptions(int argc, const char* const* argv, std::span<const OptionRule> rules,
                        const OptionHandler& onOption, const OperandHandler& onOperand);

// A whole number from min to max in decimal digits only (no sign, no blanks); false, with
// *value unchanged, for anything else.
bool ParseDecimal(std::string_view text, uint64_t min, uint64_t max, uint64_t* value);

// The workers a run derives password keys on, as --jobs gives them to tarpon-update and
// tarpon-check.
constexpr unsigned kMaxJobs = 1024;

// Reads a --jobs value into *jobs. Returns the usage error of an invalid one, or "".
std::string ParseJobsValue(const std::string& text, unsigned* jobs);

}  // namespace tarpon

#endif  // TARPON_SUPPORT_OPTIONS_H_
