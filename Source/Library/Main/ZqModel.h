// ZqModel.h
// Models.
//
// So far only the module's start and end, which the library's start and
// end call; models themselves come later.

#ifndef ZQ_MODEL_H
#define ZQ_MODEL_H

// 0; a negative result fails the library's start.
int ZM1_InitializeSystem(void);
int ZM1_TerminateSystem(void);

#endif
