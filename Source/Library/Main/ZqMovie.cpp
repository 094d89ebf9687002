// ZqMovie.cpp
// Movies: no movie plays yet, so no movie handle is ever valid.

#include "ZqMovie.h"

#include "ZqStandIn.h"

int Movie_InitializeSystem(void)
{
	StandIn_Record("Movie_InitializeSystem");
	return 0;
}

int Movie_TerminateSystem(void)
{
	StandIn_Record("Movie_TerminateSystem");
	return 0;
}

void Movie_PauseAll(void)
{
	StandIn_Record("Movie_PauseAll");
}

void Movie_ResumeAll(void)
{
	StandIn_Record("Movie_ResumeAll");
}

void Movie_GetDefaultOpenParam(MovieOpenParams *params)
{
	for (int32_t &setting : params->Settings)
		setting = 0;
}

int Movie_DeleteHandle(int movie)
{
	StandIn_RecordCall("Movie_DeleteHandle", movie);
	return -1;
}
