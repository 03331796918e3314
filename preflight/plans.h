// What each conversion of the upgrade chain reads and writes, as the check predicts it. A plan
// adds the conversion's files to the report, records what the files will hold afterwards (for
// the steps after it) and the disk space it takes, and reports what would stop or damage it.
#ifndef TARPON_PREFLIGHT_PLANS_H_
#define TARPON_PREFLIGHT_PLANS_H_

#include <cstdint>
#include <functional>
#include <string>

#include "preflight/check_context.h"
#include "installation/conversion.h"

namespace tarpon {

using ConversionPlan = void (*)(CheckContext& context, CheckedConversion& conversion);

// The plan of a conversion.
ConversionPlan PlanOf(Conversion conversion);

// The theme plans (theme_plan.cpp).
void PlanThemeDefinitions(CheckContext& context, CheckedConversion& conversion);
void PlanThemeMigration(CheckContext& context, CheckedConversion& conversion);

// Calls visit for every whole record of the file, in order, with its 0-based index. The file
// is opened read-only and only when it may be read, so no open is retried. False when it
// could not be read to its end.
bool ForEachRecord(CheckContext& context, const std::string& path, uint32_t recordSize,
                   const std::function<void(const uint8_t* record, int64_t index)>& visit);

}  // namespace tarpon

#endif  // TARPON_PREFLIGHT_PLANS_H_
