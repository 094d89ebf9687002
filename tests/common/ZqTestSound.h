// ZqTestSound.h
// The sound module started on an output without a device: software mixing
// of 16-bit stereo at 44.1 kHz that the tests drive themselves, one block
// and one service pass at a time, with no sound thread running beside them.

#ifndef ZQ_TEST_SOUND_H
#define ZQ_TEST_SOUND_H

// Starts COM and the module; 0, or -1 when the module did not start.
int TestSound_Start(void);
// Ends the module and COM, and puts the output back as it was; the
// module end's result.
int TestSound_Stop(void);

#endif
