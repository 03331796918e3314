// File list indexes. For every file area of fbases.dat (legacy 495-byte records, FileName at 104)
// the file list DataPath + FileName + ".dir" (121-byte RecFileListEntry records, EntryName a
// short string at offset 0) gets an index DataPath + FileName + ".dfx": one 8-byte
// RecFileIndexEntry per whole list record, in list order, holding NameCrc, the CRC-64 of the
// upper-cased EntryName as an unsigned 64-bit little-endian value.
#ifndef TARPON_CONVERT_FILE_LIST_INDEX_H_
#define TARPON_CONVERT_FILE_LIST_INDEX_H_

#include <cstdint>

#include "installation/run_context.h"
#include "support/record.h"

namespace tarpon {

namespace file_list_entry {
constexpr uint32_t kSize = 121;
constexpr Field EntryName = StringField(0, 120);  // the rest of the record is not interpreted
}  // namespace file_list_entry

namespace file_index_entry {
constexpr uint32_t kSize = 8;
constexpr Field NameCrc{0, 8};
constexpr Field kFields[] = {NameCrc};
static_assert(FieldsTile(kFields, kSize));
}  // namespace file_index_entry

// Buffer size of the area list. A file list is read whole, in reads of up to about 1 MiB, and
// an index is written whole, with one write.
constexpr int32_t kAreaListBufferSize = 8192;

// Builds the index entry of one list record. A length byte above 120 is cut to the record.
void BuildFileIndexEntry(const uint8_t* listRecord, uint8_t* indexRecord);

// Builds the .dfx of every area whose .dir opens; prints its progress line ending in "DONE".
// A partial trailing list record gets no entry; a partial trailing area record is not processed.
// The lists are read and the indexes written on the calling thread in area order while the
// entries of the lists read ahead are computed on the run's workers.
void CreateFileListIndexes(const RunContext& run);
// Announces the indexes CreateFileListIndexes makes (PreserveFiles).
void AnnounceFileListIndexes(const RunContext& run);

}  // namespace tarpon

#endif  // TARPON_CONVERT_FILE_LIST_INDEX_H_
