// The hash descriptor registry: a constant table of one descriptor reference per algorithm id
// 0..18.
#include "crypto/hash.h"

#include <array>

namespace tarpon {
namespace {

constexpr uint32_t kSha512Oid[] = {2, 16, 840, 1, 101, 3, 4, 2, 3};

// Values go by position: the block and digest lengths share a type, so swapping them would still
// compile. The 6 ahead of SHA512 is its length byte.
constexpr RecHashDescriptor kSha512 = {
    kHashSignature,
    kHashDescriptorSize,
    kHashDescriptorVersion,
    kSha512BlockLength,
    kSha512DigestLength,
    &Sha512Start,
    &Sha512Finish,
    &Sha512Add,
    kSha512Id,
    {6, 'S', 'H', 'A', '5', '1', '2'},
    kSha512Oid,
    static_cast<int32_t>(std::size(kSha512Oid)),
    &Sha512FinishBits,
    {}};

// The empty braces make every slot null first, so an id without a descriptor is found as nullptr.
constexpr std::array<const RecHashDescriptor*, kHashSlotCount> kRegistry = [] {
  std::array<const RecHashDescriptor*, kHashSlotCount> slots{};
  slots[kSha512Id] = &kSha512;
  return slots;
}();

bool ValidId(int32_t id) { return id >= 0 && id < kHashSlotCount; }

}  // namespace

const RecHashDescriptor& Sha512Descriptor() { return kSha512; }

const RecHashDescriptor* FindHashDescriptor(int32_t id) {
  return ValidId(id) ? kRegistry[static_cast<size_t>(id)] : nullptr;
}

void DigestWith(const RecHashDescriptor* descriptor, uint8_t* digest, const uint8_t* data,
                int32_t length) {
  // A failed check here or below leaves digest untouched and reports nothing, so the caller must
  // not take its contents for a result.
  if (descriptor == nullptr || descriptor->Signature != kHashSignature) return;
  if (descriptor->StartFn == nullptr || descriptor->AddFn == nullptr ||
      descriptor->FinishFn == nullptr) {
    return;
  }
  // The state has no defined contents until StartFn runs, hence the fixed order of start, add,
  // finish.
  HashState state;
  descriptor->StartFn(state);
  descriptor->AddFn(state, data, length);
  descriptor->FinishFn(state, digest);
}

}  // namespace tarpon
