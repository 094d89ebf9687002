// ZqMovie.cpp
// Movies: no movie plays yet.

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
