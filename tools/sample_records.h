// The legacy records of a sample installation, built from its content through the layout
// declarations of the conversions. Each builder fills a zeroed buffer of the layout's size.
#ifndef TARPON_TOOLS_SAMPLE_RECORDS_H_
#define TARPON_TOOLS_SAMPLE_RECORDS_H_

#include <cstdint>
#include <string>

#include "tools/sample_content.h"

namespace tarpon::sample {

// 5282 bytes: the configuration record at kSampleVersion.
void BuildConfigRecord(const SampleOptions& options, const SamplePaths& paths,
                       const std::string& defaultTheme, uint8_t* record);
// 1536 bytes: user record index (0-based).
void BuildUserRecord(const SampleOptions& options, uint32_t index, uint8_t* record);
// 640 bytes.
void BuildMessageBaseRecord(const SampleOptions& options, uint32_t index,
                            const SampleMessageBase& base, uint8_t* record);
// 495 bytes.
void BuildFileAreaRecord(const SampleOptions& options, uint32_t index, const SampleFileArea& area,
                         uint8_t* record);
// 121 bytes: one file list entry.
void BuildFileListRecord(const std::string& fileName, uint8_t* record);
// 16 bytes: one last-read record, naming its reader by user record number.
void BuildLastReadRecord(const SampleLastRead& entry, uint8_t* record);
// 2 bytes: one user's record of an old message base scan file.
void BuildMessageScanRecord(const SampleMessageScan& scan, uint8_t* record);
// 5 bytes: one user's record of an old file area scan file.
void BuildFileScanRecord(const SampleFileScan& scan, uint8_t* record);
// 63 bytes: one group record.
void BuildGroupRecord(const SampleGroup& group, uint8_t* record);
// 768 bytes: one theme record.
void BuildThemeRecord(const SampleOptions& options, uint32_t index, const SampleTheme& theme,
                      uint8_t* record);

// The event and server records (412 and 128 bytes each): count and builder.
uint32_t SampleEventCount();
void BuildEventRecord(const SampleOptions& options, uint32_t index, uint8_t* record);
uint32_t SampleServerCount();
void BuildServerRecord(const SampleOptions& options, uint32_t index, uint8_t* record);

}  // namespace tarpon::sample

#endif  // TARPON_TOOLS_SAMPLE_RECORDS_H_
