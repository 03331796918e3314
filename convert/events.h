// Event records, event.dat: a flat array of RecEventEntry records without a header,
// little-endian, string[N] fields as a length byte and N character bytes.
//
// Legacy layout (before 1.12 A37): 412 bytes. 1.12 layout: 640 bytes. At 1.12 A37 the record
// gained a leading 32-bit Index (its position in the file, counting from 1), its fields moved,
// and a third string[160], Text3, was added; the conversion fills it with a copy of Text2.
#ifndef TARPON_CONVERT_EVENTS_H_
#define TARPON_CONVERT_EVENTS_H_

#include <cstdint>

#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

namespace legacy_event_entry {
constexpr uint32_t kSize = 412;
constexpr Field Kind{0, 1};
constexpr Field Name = StringField(1, 40);
constexpr Field Mode{42, 1};
constexpr Field Value{43, 2};
constexpr Field Option1{45, 1};
constexpr Field Option2{46, 1};
constexpr Field Option3{47, 1};
constexpr Field Option4{48, 1};
constexpr Field Option5{49, 1};
constexpr Field Option6{50, 1};
constexpr Field Option7{51, 1};
constexpr Field Text1 = StringField(52, 160);
constexpr Field Text2 = StringField(213, 160);
constexpr Field Unused374{374, 1};  // not carried over
constexpr Field Flag1{375, 1};
constexpr Field Data{376, 4};
constexpr Field Flag2{380, 1};
constexpr Field Unused381{381, 31};  // not carried over
constexpr Field kFields[] = {Kind,    Name,      Mode,    Value,   Option1, Option2,
                             Option3, Option4,   Option5, Option6, Option7, Text1,
                             Text2,   Unused374, Flag1,   Data,    Flag2,   Unused381};
static_assert(FieldsTile(kFields, kSize));
}  // namespace legacy_event_entry

namespace event_entry_112 {
constexpr uint32_t kSize = 640;
constexpr Field Index{0, 4};
constexpr Field Kind{4, 1};
constexpr Field Reserved5{5, 1};
constexpr Field Name = StringField(6, 40);
constexpr Field Mode{47, 1};
constexpr Field Value{48, 2};
constexpr Field Option1{50, 1};
constexpr Field Option2{51, 1};
constexpr Field Option3{52, 1};
constexpr Field Option4{53, 1};
constexpr Field Option5{54, 1};
constexpr Field Option6{55, 1};
constexpr Field Option7{56, 1};
constexpr Field Text1 = StringField(57, 160);
constexpr Field Text2 = StringField(218, 160);
constexpr Field Text3 = StringField(379, 160);
constexpr Field Flag1{540, 1};
constexpr Field Reserved541{541, 6};
constexpr Field Data{547, 4};
constexpr Field Flag2{551, 1};
constexpr Field Reserved552{552, 88};
constexpr Field kFields[] = {Index,   Kind,    Reserved5,  Name,    Mode,    Value,
                             Option1, Option2, Option3,    Option4, Option5, Option6,
                             Option7, Text1,   Text2,      Text3,   Flag1,   Reserved541,
                             Data,    Flag2,   Reserved552};
static_assert(FieldsTile(kFields, kSize));
}  // namespace event_entry_112

// Builds the 1.12 record of the index-th event (counting from 1) from its legacy record.
// current must hold 640 zero bytes; strings keep their text and nothing after it.
void ConvertEventEntry(const uint8_t* legacy, uint8_t* current, uint32_t index);

// Converts DataPath + "event.dat" (legacy layout) into DataPath + "event.new" (1.12 layout),
// completing the progress line. True when the conversion finished or there was no file; false
// when the old file could not be opened or read, or the new file could not be created or written.
[[nodiscard]] bool UpdateEventRecords(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_EVENTS_H_
