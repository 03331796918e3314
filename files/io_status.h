// The outcome of a file operation: success, or the failure with the I/O result code that the
// program's messages name ("Error opening TARPON.DAT"), the system's error number and the path.
//
// Every fallible file primitive returns one (file_io.h); a procedure that makes several calls
// keeps the first failure (Update) and reports that one. A success holds no path and costs a
// copy of three empty members.
#ifndef TARPON_FILES_IO_STATUS_H_
#define TARPON_FILES_IO_STATUS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "support/console.h"

namespace tarpon {

// I/O result codes.
constexpr int32_t kIoSuccess = 0;
constexpr int32_t kIoFileNotFound = 2;
constexpr int32_t kIoPathNotFound = 3;
constexpr int32_t kIoTooManyOpenFiles = 4;
constexpr int32_t kIoAccessDenied = 5;
constexpr int32_t kIoInvalidHandle = 6;
constexpr int32_t kIoShortRead = 100;
constexpr int32_t kIoWriteError = 101;
constexpr int32_t kIoOutOfMemory = 217;
constexpr int32_t kIoInvalidArgument = 218;

// The one place where a platform error number becomes an I/O result code.
int32_t IoCodeFromErrno(int error);

class [[nodiscard]] IoStatus {
 public:
  // Success.
  IoStatus() = default;
  // A failure with code (not 0), the error number behind it (positive, 0 when there is none)
  // and the path it concerns.
  IoStatus(int32_t code, int error, std::string path) : code_(code), error_(error), path_(std::move(path)) {}
  // The failure of a platform call that returned -error on path.
  static IoStatus FromErrno(int error, std::string path) {
    return IoStatus(IoCodeFromErrno(error), error, std::move(path));
  }

  bool ok() const { return code_ == kIoSuccess; }
  int32_t code() const { return code_; }
  int error() const { return error_; }
  const std::string& path() const { return path_; }

  // Keeps the first failure: takes other when this is a success.
  void Update(const IoStatus& other) {
    if (ok() && !other.ok()) *this = other;
  }

  // "   PATH: REASON", the reason in the system's words and a relative path made absolute
  // through the current directory as platform resolves it; "" for a success or a failure
  // without an error number.
  std::string ReasonLine(Platform& platform) const;

 private:
  int32_t code_ = kIoSuccess;
  int error_ = 0;
  std::string path_;
};

// Prints line, then the reason line of status when it has one.
void PrintFailure(Console& out, std::string_view line, const IoStatus& status);

}  // namespace tarpon

#endif  // TARPON_FILES_IO_STATUS_H_
