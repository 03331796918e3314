#include "theme/theme_definitions.h"

#include <cstring>
#include <string>

#include "convert/record_stream.h"
#include "files/file_io.h"
#include "support/console.h"
#include "support/record.h"
#include "support/strings.h"
#include "theme/theme_layout.h"

namespace tarpon {
namespace {

namespace O = theme_entry_768;
namespace N = theme_entry_576;
namespace B = box_style_layout;

// New bar (0-based) from old bar slot (0-based), 13 bytes unchanged.
constexpr CarriedField CarryBar(uint32_t bar, uint32_t slot) {
  return CarryBytes(Field{O::BarOffset(slot), percent_bar_layout::kSize},
                    Field{N::BarOffset(bar), percent_bar_layout::kSize});
}
static_assert(N::kBarCount == 5);

// Old bar slots 1-4 and 6 become the five new bars; slot 5 is dropped. Misc2 and the boxes are
// built, not carried.
constexpr CarriedField kCarried[] = {
    CarryBytes(O::Flags, N::Flags),
    CarryString(O::FileName, N::FileName),
    CarryString(O::Desc, N::Desc),
    CarryString(O::TextPath, N::TextPath),
    CarryString(O::MenuPath, N::MenuPath),
    CarryString(O::ScriptPath, N::ScriptPath),
    CarryString(O::Path4, N::Path4),
    CarryBytes(O::Misc1, N::Misc1),
    CarryBytes(O::TextColor, N::TextColor),
    CarryBytes(O::FillColor, N::FillColor),
    CarryBytes(O::FillChar, N::FillChar),
    CarryBytes(O::PassChar, N::PassChar),
    CarryBytes(O::FileTagChar, N::FileTagChar),
    CarryBytes(O::Misc3, N::Misc3),
    CarryBytes(O::NewMsgChar, N::NewMsgChar),
    CarryBytes(O::NewVoteChar, N::NewVoteChar),
    CarryBar(0, 0),
    CarryBar(1, 1),
    CarryBar(2, 2),
    CarryBar(3, 3),
    CarryBar(4, 5),
    CarryBytes(O::Colors, N::Colors),
    CarryBytes(O::Misc4, N::Misc4),
};
static_assert(CarriedFieldsFit(kCarried, O::kFields, N::kFields));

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

// Completes the progress line for the way the stream ended. Every failure ends the program:
// with code 0 when theme.dat cannot be opened, else with code 1, theme.dat untouched and no
// theme.new left. failure is the status behind the outcome; the result carries the failure it
// reports.
ConversionResult CompleteLine(Console& out, StreamOutcome outcome, const IoStatus& failure) {
  switch (outcome) {
    case StreamOutcome::Done:
      out.PrintLine("DONE");
      return {};
    case StreamOutcome::Interrupted:  // the run undoes the step and says so
      return {};
    case StreamOutcome::OldMissing:
    case StreamOutcome::OldNotOpened:
      out.PrintLine("Unable to open theme.dat");
      return {.Ok = true, .EndCode = 0};
    case StreamOutcome::ReadFailed:
      out.PrintLine("UNABLE TO READ THEME.DAT");
      break;
    case StreamOutcome::NewNotCreated:
    case StreamOutcome::WriteFailed:
    case StreamOutcome::ConvertFailed:  // not met: ConvertThemeRecord always succeeds
      PrintFailure(out, "UNABLE TO CREATE THEME.NEW", failure);
      return {.Ok = true, .EndCode = 1, .Failure = failure};
  }
  return {.Ok = true, .EndCode = 1};
}

}  // namespace

void ConvertThemeRecord(const uint8_t* oldRecord, uint8_t* newRecord) {
  CopyCarriedFields(newRecord, oldRecord, kCarried);
  std::memcpy(newRecord + N::Misc2.Offset, N::kMisc2Value.data(), N::Misc2.Size);
  uint8_t* firstBox = newRecord + N::BoxOffset(0);
  BuildFirstBox(oldRecord, firstBox);
  BuildSecondBox(oldRecord, newRecord + N::BoxOffset(1));
  std::memcpy(newRecord + N::BoxOffset(2), firstBox, B::kSize);
  std::memcpy(newRecord + N::BoxOffset(3), firstBox, B::kSize);
}

ConversionResult ConvertThemeDefinitions(const RunContext& run) {
  run.Out().Print("Updating Theme definitions: 1.10 -> 1.12 : ");
  const std::string& dataPath = run.Paths().DataPath();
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
  // The new file and the one it replaces, saved together with one sync.
  PreserveFiles(run.Fs(), {stream.NewPath, stream.OldPath}, false);
  IoStatus failure;
  const StreamOutcome outcome = StreamRecords(run.Fs(), stream, &failure);
  return CompleteLine(run.Out(), outcome, failure);
}

}  // namespace tarpon
