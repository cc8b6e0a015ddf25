// Platform statistics: named 32-bit counters grouped by facility ("LMS"),
// shown to the administrator as "Facility.Name = value".
//
// Statistics live in the process that created them, until deleted or until
// the process ends. Facility and name compare exactly (case matters) and
// are at most kMaxStatNameBytes bytes each; longer ones are refused.
#pragma once

#include "platform/types.h"

namespace notes {

// StatUpdate flags.
constexpr WORD ST_ADDITIVE = 0x0001;    // add the value to the current one instead of replacing it
constexpr WORD ST_RESETTABLE = 0x0002;  // StatReset may set it back to 0

// Value types.
constexpr WORD VT_LONG = 0x0001;  // a signed 32-bit integer

constexpr unsigned kMaxStatNameBytes = 511;

// Sets statistic `facility`.`name` from `*value` (of `value_type`),
// creating it with value 0 first when it does not exist. With ST_ADDITIVE
// the value is added (wrapping at 32 bits) rather than stored. The flags of
// the latest update are kept. ERR_BAD_PARAM for null or over-long names, a
// null value, or a value type other than VT_LONG.
STATUS StatUpdate(const char* facility, const char* name, WORD flags, WORD value_type,
                  const void* value);

// Removes a statistic. ERR_STAT_NOT_FOUND when there is none.
STATUS StatDelete(const char* facility, const char* name);

// Reads one statistic into `*value`. ERR_STAT_NOT_FOUND when there is none.
STATUS StatQueryLong(const char* facility, const char* name, std::int32_t* value);

// Sets resettable statistics of `facility` (all facilities when null) back
// to 0; `name` null resets every one of the facility.
STATUS StatReset(const char* facility, const char* name);

// Called once per statistic by StatEnum; a non-zero result stops the walk
// and is returned by StatEnum.
using STATENUMPROC = STATUS (*)(void* context, const char* facility, const char* name,
                                WORD value_type, const void* value);

// Calls `callback` for each statistic of `facility` (every facility when
// null), ordered by facility and then name. The walk works on a copy taken
// at the start, so the callback may update or delete statistics.
STATUS StatEnum(const char* facility, STATENUMPROC callback, void* context);

}  // namespace notes
