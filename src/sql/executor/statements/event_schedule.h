#pragma once

#include <string_view>

#include "common/status.h"
#include "events/event_registry.h"
#include "sql/executor/statement_context.h"

namespace brenvik::sql::executor::statements {

// Reads the ON SCHEDULE clause of CREATE or ALTER EVENT, `AT time` or
// `EVERY count unit [STARTS time] [ENDS time]`, evaluating its expressions
// in `ctx` (CURRENT_TIMESTAMP + INTERVAL 1 HOUR). `now` (RFC 3339) is the
// STARTS of an EVERY that names none. Units are YEAR, QUARTER, MONTH, WEEK,
// DAY, HOUR, MINUTE and SECOND. Fails with:
//   kParse (1064) for a clause of another form or an unknown unit;
//   kNotSupportedYet (1235) for the units of two fields (HOUR_MINUTE, ...);
//   kEventInterval (1542) for a count that is not a whole number from 1 to
//     1000000000;
//   kIncorrectValue (1525) "Incorrect STARTS value: '...'" (AT, ENDS) for
//     what is no valid date and time;
//   kEventEndsBeforeStarts (1543) for an ENDS not after its STARTS.
common::Result<events::Schedule> ReadSchedule(std::string_view clause, const StatementContext& ctx,
                                              const std::string& now);

}  // namespace brenvik::sql::executor::statements
