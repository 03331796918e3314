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
#include <type_traits>
#include <utility>

#include "installation/installation.h"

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

// A conversion as the chain calls it: given the installation, it returns its outcome. It is
// made from a procedure over the installation or without parameters, returning a Boolean or
// nothing; one that returns nothing (whose outcome the chain does not examine) counts as true.
class ConversionFn {
 public:
  ConversionFn() = default;
  template <typename F>
  ConversionFn(F run) {  // NOLINT: made from any such procedure, as std::function is
    if constexpr (std::is_invocable_v<F, const Installation&>) {
      Bind([run](const Installation& i) { return run(i); });
    } else {
      Bind([run](const Installation&) { return run(); });
    }
  }

  explicit operator bool() const { return static_cast<bool>(run_); }
  bool operator()(const Installation& installation) const { return run_(installation); }

 private:
  template <typename G>
  void Bind(G call) {
    if constexpr (std::is_void_v<decltype(call(std::declval<const Installation&>()))>) {
      run_ = [call](const Installation& i) {
        call(i);
        return true;
      };
    } else {
      run_ = [call](const Installation& i) { return static_cast<bool>(call(i)); };
    }
  }

  std::function<bool(const Installation&)> run_;
};

}  // namespace tarpon

#endif  // TARPON_INSTALLATION_CONVERSION_H_
