#include "support/options.h"

namespace tarpon {

OptionWord SplitOptionWord(const std::string& word) {
  OptionWord option;
  option.Word = word;
  const size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
  option.Name = word.substr(0, equals);
  if (equals != std::string::npos) {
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
