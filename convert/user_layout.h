// User records, users.dat: a flat array of 1536-byte records, both before and after 1.12 A37.
// PermIndex, the user's permanent index that last-read and scan records refer to, is the
// 32-bit value at offset 0 of either layout.
#ifndef TARPON_CONVERT_USER_LAYOUT_H_
#define TARPON_CONVERT_USER_LAYOUT_H_

#include <cstdint>

#include "support/record.h"

namespace tarpon {

constexpr uint32_t kUserRecordSize = 1536;
constexpr Field kUserPermIndex{0, 4};

}  // namespace tarpon

#endif  // TARPON_CONVERT_USER_LAYOUT_H_
