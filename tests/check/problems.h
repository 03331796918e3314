// The problems of a check report, as the check tests look for them and show them on failure.
#ifndef TARPON_TESTS_CHECK_PROBLEMS_H_
#define TARPON_TESTS_CHECK_PROBLEMS_H_

#include <string>

#include "preflight/preflight.h"

namespace tarpon::testing {

// Every problem of the report, one a line: "[kind] text".
inline std::string ProblemList(const CheckReport& report) {
  std::string text;
  for (const CheckProblem& p : report.Problems) text += "[" + p.Kind + "] " + p.Text + "\n";
  return text;
}

// True when the report holds a problem of the kind whose text contains text.
inline bool HasProblem(const CheckReport& report, const std::string& kind, const std::string& text) {
  for (const CheckProblem& p : report.Problems) {
    if (p.Kind == kind && p.Text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace tarpon::testing

#endif  // TARPON_TESTS_CHECK_PROBLEMS_H_
