// ZqNetwork.h
// The message-driven network: TCP connections through Windows Sockets whose
// events arrive as WM_USER+261 at a window of the module's own. In the
// framed mode every message on the wire is a 4-byte little-endian length
// followed by that many bytes; received bodies collect in a receive ring
// and queued bytes go out from a send ring.
//
// The module is set up only by Net_InitializeSystem, which nothing in the
// library calls: until then it is not ready, and the pump, the socket
// message and the end return at once.

#ifndef ZQ_NETWORK_H
#define ZQ_NETWORK_H

#include "ZqHandle.h"
#include "ZqRingBuffer.h"
#include "ZqWinAPI.h"

#include <stdint.h>

// The socket-event message of the network window.
const UINT ZQ_WM_SOCKET = WM_USER + 261;

// The largest message body a connection accepts by default.
const int32_t ZQ_NET_DEFAULT_MAX_MESSAGE_SIZE = 16 * 1024 * 1024;
// The most a connection's receive ring holds by default: received messages
// wait there until they are taken.
const int32_t ZQ_NET_DEFAULT_MAX_RECEIVE_BUFFER = 64 * 1024 * 1024;

// The record of a network handle (type 10).
struct NetworkHandleRecord
{
	HandleHeader Header;
	int32_t EventMode;     // 1: FD_READ and FD_WRITE only set the pending flags
	int32_t Reserved1;     // 0 at accept
	int32_t Valid;         // 1 once the connection exists
	int32_t IsIpv6;
	int32_t Error;         // 1 after a failure of the receive path
	int32_t Connecting;
	int32_t Connected;
	int32_t ClosedAndDone; // with automatic deletion, the pump deletes a closed handle once this is 1
	int32_t Reserved2;     // 0 at accept
	int32_t Reserved3;     // 1 at accept
	int32_t Framed;        // 1: 4-byte length prefix through the two rings; 0: raw
	int32_t AutoDelete;
	SOCKET Socket;

	// Receiving.
	int32_t RecvMissing;       // bytes still missing of the current message; 0 waiting for a length
	RingBufferRecord RecvRing;
	int32_t RecvMessageLength; // of the current message
	int64_t RecvCompleteTotal; // total length of all completely received messages

	// Sending.
	RingBufferRecord SendRing;
	int32_t SendRemaining;    // bytes of the current message still to send; also its length while that is sent
	int32_t SendLengthUnsent; // bytes of the 4-byte length still to send

	// The peer.
	uint8_t PeerIpv4[4];
	uint16_t PeerIpv6[8];
	int32_t PeerPort; // in network byte order

	int32_t ReadPending; // event mode: FD_READ came
	int32_t WritePending;

	// FD_READ or FD_WRITE came while a receive or send was running (from the
	// pump inside it); posted again once it has ended.
	int32_t ReadEventMissed;
	int32_t WriteEventMissed;
};

// ---- Set-up (switched off in this system) ----

// Starts Windows Sockets, creates the network window and registers the
// network handle type; 0, or -1 (logged).
int Net_InitializeSystem(void);
// A listening IPv4 TCP socket on the port that accepts connections as
// network handles; the listening handle, or -1 (also when the port is
// taken).
int Net_StartListening(int port);

// ---- Settings ----

// The largest message length a connection accepts (a peer's longer or
// negative length closes the connection); 0, or -1 for a size below 0.
int Net_SetMaxMessageSize(int32_t size);
int32_t Net_GetMaxMessageSize(void);
// The most a connection's receive ring may hold: a message that would take
// it past this closes the connection; 0, or -1 for a size below 0.
int Net_SetMaxReceiveBuffer(int32_t size);
int32_t Net_GetMaxReceiveBuffer(void);

// ---- Running ----

// WM_USER+261: wParam the socket, lParam the event (low 16 bits) and error
// code (high 16 bits).
int Net_HandleSocketMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The pump passes 1 (delete failed and finished connections); the module's
// own operations 0. Returns 0.
int Net_ProcessMessages(int deleteFlag);
// 1 when a connection was accepted, -1 on failure.
int Net_Accept(void);
// 0, or -1 for a missing, invalid or failed handle, a handle in event mode
// or a receive (send) already running.
int Net_Receive(int32_t handle);
int Net_Send(int32_t handle);
int Net_TerminateSystem(void);

// Logs "ネットワークログ。<text>[<WSAGetLastError>]"; returns -1.
int Net_Log(const wchar_t *format, ...);
// Read or write position at the capacity goes back to 0; returns the ring.
RingBufferRecord *Net_RingWrapAtEnd(RingBufferRecord *ring);

#endif
