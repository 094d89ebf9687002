// ZqMovie.cpp
// Movies: no movie plays yet. A test can hand the next open a movie record
// of its own; otherwise no movie handle is ever valid.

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

namespace
{

MovieRecord *NextOpen = NULL;
MovieRecord *Opened = NULL;
// Movie handles carry type 6 in bits 26-30.
const int OpenedHandle = 6 << 26;

} // namespace

void Movie_StandInSetNextOpen(MovieRecord *record)
{
	NextOpen = record;
}

int Movie_DeleteHandle(int movie)
{
	StandIn_RecordCall("Movie_DeleteHandle", movie);
	if (Opened == NULL || movie != OpenedHandle)
		return -1;
	Opened = NULL;
	return 0;
}

int Movie_OpenHandle(int32_t graph, const MovieOpenParams *, const wchar_t *fileName, const void *fileImage, int size,
                     int *width, int *height, int movieFlag, int, int asyncFlag)
{
	StandIn_RecordCall("Movie_OpenHandle", graph, (const void *)fileName, fileImage, size, movieFlag, asyncFlag);
	if (NextOpen == NULL)
		return -1;
	Opened = NextOpen;
	NextOpen = NULL;
	Opened->Handle = OpenedHandle;
	Opened->Graph = graph;
	*width = Opened->Width;
	*height = Opened->Height;
	return OpenedHandle;
}

MovieRecord *Movie_GetHandleRecord(int movie)
{
	return Opened != NULL && movie == OpenedHandle ? Opened : NULL;
}

int Movie_SetUpdateCallback(int movie, void (*callback)(MovieRecord *movie, void *data), void *data)
{
	MovieRecord *record = Movie_GetHandleRecord(movie);
	if (record == NULL)
		return -1;
	record->UpdateCallback = callback;
	record->UpdateData = data;
	return 0;
}

int Movie_UpdateFrame(int movie, int flag)
{
	StandIn_RecordCall("Movie_UpdateFrame", movie, flag);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	if (record == NULL)
		return -1;
	if (record->UpdateCallback != NULL)
		record->UpdateCallback(record, record->UpdateData);
	return 0;
}
