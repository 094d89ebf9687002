// RecordingBackEnd.h
// A recording back end for the tests: two dispatch tables, one in place of
// Direct3D 11 and one in place of Direct3D 9, whose every entry notes its
// call with its arguments in the stand-in record (ZqStandIn.h) as
// "D3D11_Hardware_<entry>" or "D3D9_Hardware_<entry>" and answers as a back
// end without a device. An entry that the library's own table leaves out is
// left out here too. The shared test main puts them in place before the
// tests run, so the library's start tries both and goes on to the software
// renderer, and a test that sets GraphicsApiKind sees which entry each
// dispatcher reaches.

#ifndef ZQ_RECORDING_BACKEND_H
#define ZQ_RECORDING_BACKEND_H

#include "ZqGraphicsBackEnd.h"

// The two recording tables.
const GraphicsBackEnd *RecordingBackEnd_D3D11(void);
const GraphicsBackEnd *RecordingBackEnd_D3D9(void);

// Puts both in place and forgets the answers set below.
void RecordingBackEnd_Install(void);

// What the entry of that name (as in the table: "RecreateDevice") answers
// from now on, on both tables.
void RecordingBackEnd_SetAnswer(const char *entry, int answer);

#endif
