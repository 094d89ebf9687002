// ZqImageFilter.cpp
// Image filters: none is written yet; each call is noted and refused.

#include "ZqImageFilter.h"

#include "ZqStandIn.h"

#include <stdarg.h>

int Filter_ApplyInPlace(int32_t handle, int filterType, ...)
{
	va_list args;
	va_start(args, filterType);
	// Both reads happen whatever the filter type, so callers must pass at least two int arguments
	// after it; fewer is undefined behaviour.
	int first = va_arg(args, int);
	int second = va_arg(args, int);
	va_end(args);
	StandIn_RecordCall("Filter_ApplyInPlace", handle, filterType, first, second);
	return -1;
}

int Filter_ApplyToGraph(int32_t source, int32_t dest, int filter, ...)
{
	// Arguments after filter stay unread, so the record cannot show them.
	StandIn_RecordCall("Filter_ApplyToGraph", source, dest, filter);
	return -1;
}

int Filter_ApplyRectToGraph(int32_t source, int32_t dest, int x1, int y1, int x2, int y2, int x, int y, int filter,
                            ...)
{
	// Only the nine named parameters are recorded; any filter arguments are ignored.
	StandIn_RecordCall("Filter_ApplyRectToGraph", source, dest, x1, y1, x2, y2, x, y, filter);
	return -1;
}
