// ZqNetwork.h
// The message-driven network.
//
// So far only the calls that the message pump, the window procedure and
// the library's end make; the module is not ready in this system, so each
// returns at once.

#ifndef ZQ_NETWORK_H
#define ZQ_NETWORK_H

#include "ZqWinAPI.h"

// The pump passes 1 (delete finished connections).
int Net_ProcessMessages(int deleteFlag);
int Net_TerminateSystem(void);
// WM_USER+261: wParam the socket, lParam the event and error code.
int Net_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

#endif
