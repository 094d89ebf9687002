// ZqInputWin.h
// The Windows half of the input module: DirectInput 8 keyboard, mouse and
// game controllers, XInput with the WMI query that tells its controllers
// apart, the multimedia joysticks, and the vibration motors.

#ifndef ZQ_INPUT_WIN_H
#define ZQ_INPUT_WIN_H

#include "ZqInput.h"

int Input_PlatformInitialize(void);
int Input_PlatformTerminate(void);
// 1 when the key buffer was refreshed, 0 when nothing was done.
int Input_UpdateKeyState(int pump);
// 0, or -1 when the pumping inside reports the end or the module or pad
// vanished meanwhile.
int Input_UpdatePad(int padIndex);
// 0, or -1 when DirectInput is in use but its interface is missing.
int Input_PlatformSetupPads(void);
int Input_PlatformReleasePads(void);
// Registers the multimedia joysticks (set-up without DirectInput).
int Input_AddJoysticks(void);
// 1 when WMI lists an XInput device whose vendor and product ids make the
// first field of this product GUID.
int Input_CheckXInputByWmi(const GUID *productGuid);
int Input_SendVibration(void);

#endif
