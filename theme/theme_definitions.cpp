#include "theme/theme_definitions.h"

#include <cstring>
#include <string>

#include "convert/record_stream.h"
#include "driver/config_header.h"
#include "support/console.h"
#include "support/record.h"
#include "support/strings.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

namespace O = theme_entry_768;
namespace N = theme_entry_576;
namespace B = box_style_layout;

// Old bar slots (0-based) that become the five new bars; slot 5 (index 4) is dropped.
constexpr uint32_t kBarSourceSlots[N::kBarCount] = {0, 1, 2, 3, 5};

void BuildFirstBox(const uint8_t* oldRecord, uint8_t* box) {
  Put8(box, B::Frame, Get8(oldRecord, O::BoxFrame));
  Put8(box, B::Attr1, Get8(oldRecord, O::BoxAttr1));
  Put8(box, B::Attr2, Get8(oldRecord, O::BoxAttr2));
  Put8(box, B::Attr3, Get8(oldRecord, O::BoxAttr3));
  Put8(box, B::Attr4, Get8(oldRecord, O::BoxAttr4));
  Put8(box, B::Shadow, Get8(oldRecord, O::BoxShadow));
  Put8(box, B::ShadowAttr, Get8(oldRecord, O::BoxShadowAttr));
  Put8(box, B::HeaderAttr, Get8(oldRecord, O::BoxHeaderAttr));
  Put8(box, B::OKAttr, Get8(oldRecord, O::BoxOKAttr));
  Put8(box, B::TextAttr, Get8(oldRecord, O::BoxTextAttr));
  Put8(box, B::BarLow, 113);
  Put8(box, B::BarLowKey, 127);
  Put8(box, B::BarHigh, 30);
  Put8(box, B::BarHighKey, 31);
}

void BuildSecondBox(const uint8_t* oldRecord, uint8_t* box) {
  Put8(box, B::Frame, 1);
  Put8(box, B::Attr1, 9);
  Put8(box, B::Attr2, 1);
  Put8(box, B::Attr3, 9);
  Put8(box, B::Attr4, 9);
  Put8(box, B::Shadow, Get8(oldRecord, O::BoxShadow));
  Put8(box, B::ShadowAttr, Get8(oldRecord, O::BoxShadowAttr));
  Put8(box, B::HeaderAttr, 11);
  Put8(box, B::OKAttr, Get8(oldRecord, O::BoxOKAttr));
  Put8(box, B::TextAttr, 7);
  Put8(box, B::BarLow, 7);
  Put8(box, B::BarLowKey, 15);
  Put8(box, B::BarHigh, 31);
  Put8(box, B::BarHighKey, 27);
}

// The line's end and the program's exit code for a stream that did not finish. Failures after
// theme.dat opened end the program with code 1; theme.dat is untouched and no theme.new is left.
void EndFailedConversion(StreamOutcome outcome) {
  switch (outcome) {
    case StreamOutcome::OldMissing:
    case StreamOutcome::OldNotOpened:
      PrintLine("Unable to open theme.dat");
      EndProgram(0);
      return;
    case StreamOutcome::ReadFailed:
      PrintLine("UNABLE TO READ THEME.DAT");
      break;
    default:
      PrintLine("UNABLE TO CREATE THEME.NEW");
      break;
  }
  EndProgram(1);
}

}  // namespace

void ConvertThemeRecord(const uint8_t* oldRecord, uint8_t* newRecord) {
  CopyBytes(newRecord, N::Flags, oldRecord, O::Flags);
  CopyString(newRecord, N::FileName, oldRecord, O::FileName);
  CopyString(newRecord, N::Desc, oldRecord, O::Desc);
  CopyString(newRecord, N::TextPath, oldRecord, O::TextPath);
  CopyString(newRecord, N::MenuPath, oldRecord, O::MenuPath);
  CopyString(newRecord, N::ScriptPath, oldRecord, O::ScriptPath);
  CopyString(newRecord, N::Path4, oldRecord, O::Path4);
  for (Field f : {N::Misc1, N::TextColor, N::FillColor, N::FillChar, N::PassChar}) {
    CopyBytes(newRecord, f, oldRecord, f);
  }
  std::memcpy(newRecord + N::Misc2.Offset, N::kMisc2Value.data(), N::Misc2.Size);
  CopyBytes(newRecord, N::FileTagChar, oldRecord, O::FileTagChar);
  CopyBytes(newRecord, N::Misc3, oldRecord, O::Misc3);
  CopyBytes(newRecord, N::NewMsgChar, oldRecord, O::NewMsgChar);
  CopyBytes(newRecord, N::NewVoteChar, oldRecord, O::NewVoteChar);
  for (uint32_t bar = 0; bar < N::kBarCount; ++bar) {
    std::memcpy(newRecord + N::BarOffset(bar), oldRecord + O::BarOffset(kBarSourceSlots[bar]),
                percent_bar_layout::kSize);
  }
  CopyBytes(newRecord, N::Colors, oldRecord, O::Colors);
  CopyBytes(newRecord, N::Misc4, oldRecord, O::Misc4);
  uint8_t* firstBox = newRecord + N::BoxOffset(0);
  BuildFirstBox(oldRecord, firstBox);
  BuildSecondBox(oldRecord, newRecord + N::BoxOffset(1));
  std::memcpy(newRecord + N::BoxOffset(2), firstBox, B::kSize);
  std::memcpy(newRecord + N::BoxOffset(3), firstBox, B::kSize);
}

void ConvertThemeDefinitions() {
  Print("Updating Theme definitions: 1.10 -> 1.12 : ");
  const std::string dataPath = DataPath();
  RecordStream stream;
  stream.OldPath = ShortCat({dataPath, "theme.dat"});
  stream.NewPath = ShortCat({dataPath, "theme.new"});
  stream.OldSize = O::kSize;
  stream.NewSize = N::kSize;
  stream.Convert = [](const uint8_t* oldRecord, uint8_t* newRecord) {
    ConvertThemeRecord(oldRecord, newRecord);
    return true;
  };
  stream.ReplaceOld = true;
  const StreamOutcome outcome = StreamRecords(stream);
  if (outcome != StreamOutcome::Done) return EndFailedConversion(outcome);
  PrintLine("DONE");
}

}  // namespace tarpon
