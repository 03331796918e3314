/*
 * Turns argv into calls of the program's handlers. ReadOptions runs the loop of ReadCommandLine
 * and sends each option word to the short or the long reader, which finds the rule, settles the
 * value and calls onOption. The index i is passed by reference all the way down, so a reader that
 * takes the next word as a value also moves the loop past it. Errors travel back as text, an empty
 * string means go on, and the first error ends the reading.
 */
#include "support/options.h"

namespace tarpon {

OptionWord SplitOptionWord(const std::string& word) {
  OptionWord option;
  option.Word = word;
  // Only a word that begins with "--" is split, at its first '=': "--a=b=c" gives the value "b=c".
  // With npos the substr below keeps the whole word as the name.
  const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
  option.Name = word.substr(0, equals);
  if (equals != std::string::npos) {
    // Kept apart from the text because "--format=" does give a value, an empty one, and must not
    // take the next word.
    option.HasInlineValue = true;
    option.InlineValue = word.substr(equals + 1);
  }
  return option;
}

bool TakeOptionValue(int argc, const char* const* argv, int& i, const OptionWord& option, std::string& value) {
  if (option.HasInlineValue) {
    value = option.InlineValue;
    return true;
  }
  // Tested before i moves, so a failure leaves i alone. The next word is taken whatever it looks
  // like, even when it begins with '-'.
  if (i + 1 >= argc) return false;
  value = argv[++i];
  return true;
}

bool ReadCommandLine(int argc, const char* const* argv, const std::function<bool(int& i)>& onOption,
                     const std::function<bool(const std::string& operand)>& onOperand) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (!optionsEnded && word == "--") {
      // Only the first "--" is swallowed; a later one is an operand.
      optionsEnded = true;
    } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
      if (!onOption(i)) return false;
    } else if (!onOperand(word)) {
      return false;
    }
  }
  return true;
}

}  // namespace tarpon

namespace tarpon {
namespace {

bool IsShortWord(const std::string& word) { return word.size() > 1 && word[0] == '-' && word[1] != '-'; }

const OptionRule* FindShort(std::span<const OptionRule> rules, char letter) {
  for (const OptionRule& rule : rules) {
    if (rule.Short != 0 && rule.Short == letter) return &rule;
  }
  return nullptr;
}

// The short options of one word ("-hV", "-j4", "-j" with its value in the next word).
std::string ReadShortWord(int argc, const char* const* argv, int& i, std::span<const OptionRule> rules,
                          const OptionHandler& onOption) {
  const std::string word = argv[i];
  // In "-hj4" the h is handled first, then j takes "4" and ends the word. Letters before a bad one
  // have already reached the handler.
  for (size_t at = 1; at < word.size(); ++at) {
    const OptionRule* rule = FindShort(rules, word[at]);
    // A bad first letter reports the whole word, a later one only itself: "-hx" gives "unknown
    // option -x" when h is known.
    if (rule == nullptr) return "unknown option " + (at == 1 ? word : "-" + word.substr(at, 1));
    std::string value;
    if (rule->TakesValue) {
      if (at + 1 < word.size()) {
        value = word.substr(at + 1);
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return "option -" + std::string(1, rule->Short) + " needs a value";
      }
      return onOption(*rule, value);
    }
    if (std::string error = onOption(*rule, value); !error.empty()) return error;
  }
  return "";
}

std::string ReadLongWord(int argc, const char* const* argv, int& i, std::span<const OptionRule> rules,
                         const OptionHandler& onOption) {
  const OptionWord word = SplitOptionWord(argv[i]);
  std::string error;
  const OptionRule* rule = FindOption(rules, word, &error);
  if (rule == nullptr) return error;
  const std::string name(rule->Long);
  std::string value;
  if (!rule->TakesValue) {
    if (word.HasInlineValue) return "option " + name + " takes no value";
  } else if (!TakeOptionValue(argc, argv, i, word, value)) {
    return "option " + name + " needs a value";
  }
  return onOption(*rule, value);
}

}  // namespace

const OptionRule* FindOption(std::span<const OptionRule> rules, const OptionWord& word, std::string* error) {
  if (IsShortWord(word.Word)) {
    if (const OptionRule* rule = FindShort(rules, word.Word[1])) return rule;
    *error = "unknown option " + word.Word;
    return nullptr;
  }
  const OptionRule* found = nullptr;
  std::string candidates;
  for (const OptionRule& rule : rules) {
    if (rule.Long.empty()) continue;
    // An exact name wins at once, even when it is also a prefix of a rule met earlier.
    if (rule.Long == word.Name) return &rule;
    // More than the two dashes are required, or the name "--" of a word like "--=x" would match
    // every long option.
    if (word.Name.size() > 2 && rule.Long.starts_with(word.Name)) {
      if (found == nullptr) found = &rule;
      candidates += (candidates.empty() ? "" : ", ") + std::string(rule.Long);
    }
  }
  // A comma in candidates means a second match was added, so long names must not contain one
  // themselves.
  if (found != nullptr && candidates.find(',') == std::string::npos) return found;
  *error = found == nullptr ? "unknown option " + word.Word
                            : "option " + word.Name + " is ambiguous: it may be " + candidates;
  return nullptr;
}

std::string ReadOptions(int argc, const char* const* argv, std::span<const OptionRule> rules,
                        const OptionHandler& onOption, const OperandHandler& onOperand) {
  std::string error;
  // The returned bool can be dropped: reading stops early only when a handler has set error.
  ReadCommandLine(
      argc, argv,
      [&](int& i) {
        error = IsShortWord(argv[i]) ? ReadShortWord(argc, argv, i, rules, onOption)
                                     : ReadLongWord(argc, argv, i, rules, onOption);
        return error.empty();
      },
      [&](const std::string& operand) {
        error = onOperand(operand);
        return error.empty();
      });
  return error;
}

bool ParseDecimal(std::string_view text, uint64_t min, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (digit > max) return false;
    // Tests v * 10 + digit <= max without computing it, so nothing overflows. With max 1024,
    // "1025" reaches v = 102 and digit 5, and 102 > 1019 / 10 = 101 refuses it. The line before
    // keeps max - digit from wrapping below zero.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (v < min) return false;
  *value = v;
  return true;
}

std::string ParseJobsValue(const std::string& text, unsigned* jobs) {
  uint64_t value = 0;
  if (!ParseDecimal(text, 1, kMaxJobs, &value)) {
    return "invalid value '" + text + "' for --jobs: a whole number from 1 to " + std::to_string(kMaxJobs);
  }
  *jobs = static_cast<unsigned>(value);
  return "";
}

}  // namespace tarpon
