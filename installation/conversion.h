// The conversions of the upgrade chain, each named once.
//
// The driver's step table, the program's real conversions and the check's plans all take a
// conversion by this identifier, and each of them switches over it without a default (the build
// makes a missing case an error): a conversion added here fails to compile until every place
// knows it.
#ifndef TARPON_INSTALLATION_CONVERSION_H_
#define TARPON_INSTALLATION_CONVERSION_H_

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <type_traits>
#include <utility>

#include "files/io_status.h"
#include "installation/run_context.h"

namespace tarpon {

enum class Conversion {
  LastReadPointers,
  GroupDataA11,
  FileListIndexes,
  ThemeDefinitions,
  ScanSettings,
  ConfigA37,
  UserRecords,
  FileBaseRecords,
  MessageBaseRecords,
  ServerRecords,
  EventRecords,
  UserPasswords,
  ConfigA39,
  MigrateThemes,
  ConfigAndGroupsA44,
  ConfigA46,
};

inline constexpr Conversion kConversions[] = {
    Conversion::LastReadPointers,   Conversion::GroupDataA11,    Conversion::FileListIndexes,
    Conversion::ThemeDefinitions,   Conversion::ScanSettings,    Conversion::ConfigA37,
    Conversion::UserRecords,        Conversion::FileBaseRecords, Conversion::MessageBaseRecords,
    Conversion::ServerRecords,      Conversion::EventRecords,    Conversion::UserPasswords,
    Conversion::ConfigA39,          Conversion::MigrateThemes,   Conversion::ConfigAndGroupsA44,
    Conversion::ConfigA46};
inline constexpr size_t kConversionCount = std::size(kConversions);

// The stable identifier, the name of the procedure ("UpdateLastReadPointers"), as reports for
// scripts give it.
const char* ConversionName(Conversion conversion);
// What it converts, in words ("last-read pointers").
const char* ConversionTitle(Conversion conversion);

// A conversion that can end the program returns the exit code to end it with now, or nothing
// when the chain goes on.
using ProgramEnd = std::optional<int>;

// What a conversion reports to the chain.
struct ConversionResult {
  bool Ok = true;      // its outcome, for the steps that examine it
  ProgramEnd EndCode;  // set when the program must end now
  IoStatus Failure;    // the write failure it reported itself, if any
};

// A conversion as the chain calls it: given the run's context, it returns its result. It is made
// from a procedure over the context or without parameters, returning a Boolean, an IoStatus, a
// ProgramEnd, a ConversionResult or nothing; one that returns nothing (whose outcome the chain
// does not examine) or a ProgramEnd counts as true, an IoStatus as its success.
class ConversionFn {
 public:
  ConversionFn() = default;
  template <typename F>
  ConversionFn(F run) {  // NOLINT: made from any such procedure, as std::function is
    if constexpr (std::is_invocable_v<F, const RunContext&>) {
      Bind([run](const RunContext& r) { return run(r); });
    } else {
      Bind([run](const RunContext&) { return run(); });
    }
  }

  explicit operator bool() const { return static_cast<bool>(run_); }
  ConversionResult operator()(const RunContext& run) const { return run_(run); }

  // What the conversion is about to change, announced (PreserveFiles) before the first
  // conversion of its step runs: the journal then saves the step's files with one sync, not
  // one for each conversion. The conversion announces them again itself, which costs nothing.
  ConversionFn& Announcing(std::function<void(const RunContext&)> announce) {
    announce_ = std::move(announce);
    return *this;
  }
  void Announce(const RunContext& run) const {
    if (announce_) announce_(run);
  }

 private:
  template <typename G>
  void Bind(G call) {
    using Result = decltype(call(std::declval<const RunContext&>()));
    run_ = [call](const RunContext& r) -> ConversionResult {
      if constexpr (std::is_void_v<Result>) {
        call(r);
        return {};
      } else if constexpr (std::is_same_v<Result, ConversionResult>) {
        return call(r);
      } else if constexpr (std::is_same_v<Result, ProgramEnd>) {
        return {.Ok = true, .EndCode = call(r)};
      } else if constexpr (std::is_same_v<Result, IoStatus>) {
        IoStatus status = call(r);
        return {.Ok = status.ok(), .EndCode = std::nullopt, .Failure = std::move(status)};
      } else {
        return {.Ok = static_cast<bool>(call(r))};
      }
    };
  }

  std::function<ConversionResult(const RunContext&)> run_;
  std::function<void(const RunContext&)> announce_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_CONVERSION_H_
