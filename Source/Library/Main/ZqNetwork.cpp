// ZqNetwork.cpp
// The message-driven network: socket events dispatched from the network
// window, accepting, framed receiving and sending through ring buffers, the
// per-pass pump and the end; and the set-up that makes the module ready.
//
// Every operation takes the network handle type's lock while it works.
// Net_Receive and Net_Send each have a guard, since the pump calls inside
// them dispatch further socket messages that would re-enter them.

#include "ZqNetwork.h"

#include "ZqASyncLoad.h"
#include "ZqChar.h"
#include "ZqLog.h"
#include "ZqMath.h"
#include "ZqMemory.h"
#include "ZqSystemWin.h"
#include "ZqThread.h"

#include <stdarg.h>

namespace
{

const int NetHandleMax = 8192;
const wchar_t NetWindowClassName[] = L"ZqNetworkWindow";

struct NetStateRecord
{
	int32_t ListenHandle;
	int32_t Ready;
	void *WorkBlocks[2];
	HWND Window;
	int32_t RawMode;    // setting: 0 gives accepted handles the framed mode
	int32_t KeepClosed; // setting: 0 gives accepted handles automatic deletion
	int32_t NoDrain;    // 1: the end does not pump the window's last messages
	ThreadRecord Worker;
	volatile int32_t WorkerEnded;
	volatile int32_t WorkerEndRequest;
	int32_t ReceiveGuard;
	int32_t SendGuard;
};

NetStateRecord NetState = {-1, 0, {NULL, NULL}, NULL, 0, 0, 0, {}, 0, 0, 0, 0};

// Settings of their own: the end clears NetState, not these.
int32_t NetMaxMessageSize = ZQ_NET_DEFAULT_MAX_MESSAGE_SIZE;
int32_t NetMaxReceiveBuffer = ZQ_NET_DEFAULT_MAX_RECEIVE_BUFFER;

HandleTypeRecord *NetType(void)
{
	return Handle_GetTypeRecord(ZQ_HANDLETYPE_NETWORK);
}

// The type's lock, when the type is set up.
void NetLock(void)
{
	HandleTypeRecord *type = NetType();
	if (type != NULL && type->Initialized)
		Thread_LockCriticalSection(&type->Lock, __FILE__, __LINE__);
}

void NetUnlock(void)
{
	HandleTypeRecord *type = NetType();
	if (type != NULL && type->Initialized)
		Thread_UnlockCriticalSection(&type->Lock);
}

// The record of a valid network handle whose asynchronous loads have
// finished, or NULL.
NetworkHandleRecord *NetRecord(int32_t handle)
{
	HandleTypeRecord *type = NetType();
	HandleHeader *record = Handle_FindRecord(type, handle);
	if (record == NULL)
		return NULL;
	if (record->AsyncLoadCount != 0)
	{
		int result = record->AsyncLoadCount <= 1 && record->AsyncItemNumber >= 0
		                 ? Async_FinishItemNow(record->AsyncItemNumber)
		                 : Handle_WaitAsyncLoad(handle);
		if (result < 0)
			return NULL;
		record = Handle_FindRecord(type, handle);
	}
	return (NetworkHandleRecord *)record;
}

uint32_t ReadLittleEndian32(const uint8_t *bytes)
{
	return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

void WriteLittleEndian32(uint8_t *bytes, uint32_t value)
{
	for (int i = 0; i < 4; i++)
		bytes[i] = (uint8_t)(value >> (8 * i));
}

// Moves count bytes between the socket and the ring from position on,
// in two calls when the range wraps past the capacity. transfer is recv or
// send on the socket; the position advances and the bytes moved come back
// in moved. Returns 0, or -1 when the first call failed (nothing moved).
template <typename Transfer>
int TransferRing(RingBufferRecord *ring, int32_t *position, int32_t count, Transfer transfer, int32_t *moved)
{
	*moved = 0;
	Net_RingWrapAtEnd(ring);
	uint8_t *buffer = ring->Buffer;
	if (*position + count > ring->Capacity)
	{
		int32_t tail = ring->Capacity - *position;
		int first = transfer(buffer + *position, tail);
		if (first == SOCKET_ERROR)
			return -1;
		if (first < tail)
		{
			*position += first;
			*moved = first;
			return 0;
		}
		int second = transfer(buffer, count - first);
		if (second == SOCKET_ERROR)
		{
			*position = 0;
			*moved = first;
		}
		else
		{
			*position = second;
			*moved = first + second;
		}
		return 0;
	}
	int n = transfer(buffer + *position, count);
	if (n == SOCKET_ERROR)
		return -1;
	*position += n;
	*moved = n;
	return 0;
}

// The message of a failed or closed connection: the handle is deleted by
// the next pump.
void CloseConnection(NetworkHandleRecord *record)
{
	if (record->Socket != INVALID_SOCKET)
		SystemApiTable.closesocket(record->Socket);
	record->Socket = INVALID_SOCKET;
	record->Connected = 0;
	record->Error = 1;
}

// The framed receive loop of Net_Receive; 0, or -1 when the connection
// failed.
int ReceiveFramed(NetworkHandleRecord *record)
{
	for (;;)
	{
		if (record->RecvMissing == 0)
		{
			uint8_t head[4];
			if (SystemApiTable.recv(record->Socket, (char *)head, 4, MSG_PEEK) != 4)
				return 0;
			if (SystemApiTable.recv(record->Socket, (char *)head, 4, 0) != 4)
				return 0;
			uint32_t length = ReadLittleEndian32(head);
			// The peer decides the size of the buffer: a length above the
			// limit (or one that reads as negative) ends the connection.
			if (length > (uint32_t)NetMaxMessageSize)
			{
				Net_Log(L"受信データのサイズ %d byte が上限の %d byte を超えているため接続を閉じます", (int)length,
					NetMaxMessageSize);
				CloseConnection(record);
				return -1;
			}
			// Nor may the messages waiting in the ring grow it without end.
			if ((int64_t)record->RecvRing.DataSize + length > NetMaxReceiveBuffer)
			{
				Net_Log(L"受信バッファのデータが上限の %d byte を超えるため接続を閉じます(保持 %d byte、受信データ %d byte)",
					NetMaxReceiveBuffer, record->RecvRing.DataSize, (int)length);
				CloseConnection(record);
				return -1;
			}
			if (RingBuf_Reserve(&record->RecvRing, (int32_t)length) != 0)
			{
				Net_Log(L"受信データを保存するリングバッファのリサイズに失敗しました(データサイズ %d byte)",
					(int)length);
				record->Error = 1;
				return -1;
			}
			record->RecvMessageLength = (int32_t)length;
			record->RecvMissing = (int32_t)length;
		}
		int32_t received = 0;
		if (record->RecvMissing > 0)
		{
			SOCKET socket = record->Socket;
			auto recvInto = [socket](uint8_t *at, int32_t size) {
				return SystemApiTable.recv(socket, (char *)at, size, 0);
			};
			if (TransferRing(&record->RecvRing, &record->RecvRing.WritePosition, record->RecvMissing, recvInto,
					&received) != 0)
				return 0;
			record->RecvRing.DataSize += received;
			record->RecvMissing -= received;
		}
		if (record->RecvMissing == 0)
			record->RecvCompleteTotal += record->RecvMessageLength;
		if (Net_ProcessMessages(0) != 0 || received == 0 || record->RecvMissing != 0)
			return 0;
	}
}

// The framed send loop of Net_Send: everything queued goes out as
// messages until a send falls short. Returns 0.
int SendFramed(NetworkHandleRecord *record)
{
	SOCKET socket = record->Socket;
	while (record->SendRing.DataSize > 0)
	{
		uint8_t length[4];
		if (record->SendLengthUnsent > 0)
		{
			WriteLittleEndian32(length, (uint32_t)record->SendRemaining);
			int k = record->SendLengthUnsent;
			int sent = SystemApiTable.send(socket, (const char *)length + 4 - k, k, 0);
			if (sent == SOCKET_ERROR)
				return 0;
			record->SendLengthUnsent -= sent;
			if (record->SendLengthUnsent > 0)
				return 0;
		}
		if (record->SendRemaining == 0)
		{
			// Everything queued now is one message.
			record->SendRemaining = record->SendRing.DataSize;
			WriteLittleEndian32(length, (uint32_t)record->SendRemaining);
			int sent = SystemApiTable.send(socket, (const char *)length, 4, 0);
			if (sent == SOCKET_ERROR)
			{
				record->SendRemaining = 0;
				return 0;
			}
			if (sent < 4)
			{
				record->SendLengthUnsent = 4 - sent;
				return 0;
			}
		}
		auto sendFrom = [socket](uint8_t *at, int32_t size) {
			return SystemApiTable.send(socket, (const char *)at, size, 0);
		};
		int32_t sent = 0;
		if (TransferRing(&record->SendRing, &record->SendRing.ReadPosition, record->SendRemaining, sendFrom,
				&sent) != 0)
			return 0;
		record->SendRing.DataSize -= sent;
		record->SendRemaining -= sent;
		if (Net_ProcessMessages(0) != 0 || sent == 0 || record->SendRemaining != 0)
			return 0;
	}
	return 0;
}

// Posts FD_READ (or FD_WRITE) again for every connection whose event came
// while the guarded receive (or send) ran: the event was taken from the
// queue then and would otherwise be lost, leaving the data unread (or the
// queue unsent) until the peer sends again.
void RepostMissedEvents(int event)
{
	HandleTypeRecord *type = NetType();
	for (HandleListNode *node = type->ListHead.Next; node != NULL && node != &type->ListTail; node = node->Next)
	{
		NetworkHandleRecord *record = (NetworkHandleRecord *)node->Data;
		int32_t *missed = event == FD_READ ? &record->ReadEventMissed : &record->WriteEventMissed;
		if (*missed)
		{
			*missed = 0;
			Api_PostMessageW(NetState.Window, ZQ_WM_SOCKET, (WPARAM)record->Socket, WSAMAKESELECTREPLY(event, 0));
		}
	}
}

// Net_Receive and Net_Send: the checks, the guard against re-entry from
// the pump inside, and the framed transfer; name goes into the log lines.
int RunTransfer(int32_t handle, int32_t *guard, int event, int (*framed)(NetworkHandleRecord *record),
	const wchar_t *name)
{
	if (!NetState.Ready)
		return -1;
	EnsureSystemApisBound();
	NetLock();
	NetworkHandleRecord *record = NetRecord(handle);
	if (record == NULL || record->EventMode || *guard)
	{
		NetUnlock();
		return -1;
	}
	*guard = 1;
	Net_ProcessMessages(0);
	int result = 0;
	if (!record->Valid)
		result = Net_Log(L"有効なネットワークハンドルではありません in %s\n", name);
	else if (record->Error)
		result = Net_Log(L"このネットワークハンドルにはエラーが発生しています in %s\n", name);
	else if (record->Framed)
		result = framed(record);
	*guard = 0;
	RepostMissedEvents(event);
	NetUnlock();
	return result;
}

// The delete routine of a network handle.
int Net_HandleRelease(HandleHeader *header)
{
	NetworkHandleRecord *record = (NetworkHandleRecord *)header;
	if (record->Socket != INVALID_SOCKET && record->Socket != 0)
		SystemApiTable.closesocket(record->Socket);
	record->Socket = INVALID_SOCKET;
	RingBuf_Terminate(&record->RecvRing);
	RingBuf_Terminate(&record->SendRing);
	if (header->Handle == NetState.ListenHandle)
		NetState.ListenHandle = -1;
	return 0;
}

LRESULT CALLBACK Net_WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
	if (message == ZQ_WM_SOCKET)
		return Net_HandleSocketMessage(window, message, wParam, lParam);
	return Api_DefWindowProcW(window, message, wParam, lParam);
}

// Takes and dispatches every waiting message of the network window.
void DrainNetWindow(void)
{
	MSG message;
	while (Api_PeekMessageW(&message, NetState.Window, 0, 0, PM_REMOVE))
	{
		SystemApiTable.TranslateMessage(&message);
		Api_DispatchMessageW(&message);
	}
}

} // namespace

// ---------------------------------------------------------------------------
// Set-up

int Net_InitializeSystem(void)
{
	EnsureSystemApisBound();
	if (NetState.Ready)
		return 0;
	WSADATA data;
	if (SystemApiTable.WSAStartup(MAKEWORD(2, 2), &data) != 0)
	{
		Log_AddTextUtf16(L"Windows Sockets の初期化に失敗しました\n");
		return -1;
	}
	WNDCLASSEXW windowClass = {};
	windowClass.cbSize = sizeof(windowClass);
	windowClass.lpfnWndProc = Net_WindowProcedure;
	windowClass.hInstance = Api_GetModuleHandleW(NULL);
	windowClass.lpszClassName = NetWindowClassName;
	Api_RegisterClassExW(&windowClass); // kept from an earlier set-up when it fails
	NetState.Window = Api_CreateWindowExW(0, NetWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL,
		windowClass.hInstance, NULL);
	if (NetState.Window == NULL ||
		Handle_RegisterType(ZQ_HANDLETYPE_NETWORK, sizeof(NetworkHandleRecord), NetHandleMax, NULL,
			Net_HandleRelease, NULL, L"Network") != 0)
	{
		Log_AddTextUtf16(L"ネットワーク処理の初期化に失敗しました\n");
		if (NetState.Window != NULL)
			SystemApiTable.DestroyWindow(NetState.Window);
		NetState.Window = NULL;
		SystemApiTable.WSACleanup();
		return -1;
	}
	NetState.ListenHandle = -1;
	NetState.Ready = 1;
	return 0;
}

int Net_StartListening(int port)
{
	if (!NetState.Ready)
		return -1;
	EnsureSystemApisBound();
	NetLock();
	int32_t handle = -1;
	NetworkHandleRecord *record = NULL;
	SOCKET listener = SystemApiTable.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
	sockaddr_in address = {};
	address.sin_family = AF_INET;
	address.sin_port = SystemApiTable.htons((u_short)port);
	address.sin_addr.s_addr = INADDR_ANY;
	if (listener == INVALID_SOCKET || NetState.ListenHandle != -1 ||
		SystemApiTable.bind(listener, (const sockaddr *)&address, sizeof(address)) == SOCKET_ERROR ||
		SystemApiTable.listen(listener, SOMAXCONN) == SOCKET_ERROR ||
		SystemApiTable.WSAAsyncSelect(listener, NetState.Window, ZQ_WM_SOCKET, FD_ACCEPT) == SOCKET_ERROR ||
		(handle = Handle_Allocate(ZQ_HANDLETYPE_NETWORK, 0, -1)) < 0 || (record = NetRecord(handle)) == NULL)
	{
		Net_Log(L"接続待ちの準備に失敗しました(ポート %d)", port);
		if (listener != INVALID_SOCKET)
			SystemApiTable.closesocket(listener);
		if (handle >= 0)
			Handle_Delete(handle, 0, 0);
		NetUnlock();
		return -1;
	}
	record->Socket = listener;
	record->Valid = 1;
	NetState.ListenHandle = handle;
	NetUnlock();
	return handle;
}

int Net_SetMaxMessageSize(int32_t size)
{
	if (size < 0)
		return -1;
	NetMaxMessageSize = size;
	return 0;
}

int32_t Net_GetMaxMessageSize(void)
{
	return NetMaxMessageSize;
}

int Net_SetMaxReceiveBuffer(int32_t size)
{
	if (size < 0)
		return -1;
	NetMaxReceiveBuffer = size;
	return 0;
}

int32_t Net_GetMaxReceiveBuffer(void)
{
	return NetMaxReceiveBuffer;
}

// ---------------------------------------------------------------------------
// Running

int Net_Log(const wchar_t *format, ...)
{
	wchar_t text[512];
	va_list args;
	va_start(args, format);
	FormatTextCore(ZQ_TEXTENC_UTF16LE, 1, Text_GetCharEncoding(), ZQ_TEXTENC_UTF16LE, text, 512, format, args);
	va_end(args);
	EnsureSystemApisBound();
	int error = SystemApiTable.WSAGetLastError != NULL ? SystemApiTable.WSAGetLastError() : 0;
	Log_FormatUtf16(L"ネットワークログ。%s[%d]", text, error);
	return -1;
}

RingBufferRecord *Net_RingWrapAtEnd(RingBufferRecord *ring)
{
	if (ring->ReadPosition == ring->Capacity)
		ring->ReadPosition = 0;
	if (ring->WritePosition == ring->Capacity)
		ring->WritePosition = 0;
	return ring;
}

int Net_HandleSocketMessage(HWND, UINT, WPARAM wParam, LPARAM lParam)
{
	if (!NetState.Ready)
		return 0;
	EnsureSystemApisBound();
	NetLock();
	HandleTypeRecord *type = NetType();
	NetworkHandleRecord *record = NULL;
	for (HandleListNode *node = type->ListHead.Next; node != NULL && node != &type->ListTail; node = node->Next)
	{
		NetworkHandleRecord *candidate = (NetworkHandleRecord *)node->Data;
		if (candidate->Socket == (SOCKET)wParam)
		{
			record = candidate;
			break;
		}
	}
	if (record == NULL)
	{
		Net_Log(L"通信エラー No.1\n");
		NetUnlock();
		return 0;
	}
	int event = WSAGETSELECTEVENT(lParam), error = WSAGETSELECTERROR(lParam), result = 1;
	int32_t handle = record->Header.Handle;
	if (record->EventMode)
	{
		if (event == FD_READ)
			record->ReadPending = 1;
		else if (event == FD_WRITE)
			record->WritePending = 1;
	}
	else
		switch (event)
		{
		case FD_READ:
			if (NetState.ReceiveGuard)
				record->ReadEventMissed = 1;
			else
				Net_Receive(handle);
			break;
		case FD_WRITE:
			if (NetState.SendGuard)
				record->WriteEventMissed = 1;
			else
				Net_Send(handle);
			break;
		case FD_ACCEPT:
			result = Net_Accept();
			break;
		case FD_CONNECT:
			if (error == 0)
			{
				record->Connected = 1;
				record->Connecting = 0;
			}
			break;
		case FD_CLOSE:
			// Nothing more comes from the peer: what it sent before closing
			// is received, and the connection is done; with automatic
			// deletion the next pump releases its socket and rings.
			record->Connected = 0;
			if (!NetState.ReceiveGuard)
				Net_Receive(handle);
			record->ClosedAndDone = 1;
			break;
		}
	NetUnlock();
	return result;
}

int Net_ProcessMessages(int deleteFlag)
{
	if (NetState.Window == NULL || !NetState.Ready)
		return 0;
	EnsureSystemApisBound();
	if (deleteFlag == 1)
	{
		NetLock();
		HandleTypeRecord *type = NetType();
		HandleListNode *next = NULL;
		for (HandleListNode *node = type->ListHead.Next; node != NULL && node != &type->ListTail; node = next)
		{
			next = node->Next;
			NetworkHandleRecord *record = (NetworkHandleRecord *)node->Data;
			if (record->Valid &&
				(record->Error == 1 || (!record->Connected && record->ClosedAndDone && record->AutoDelete)))
				Handle_Delete(record->Header.Handle, Async_IsLoadEnabled(), 0);
		}
		NetUnlock();
	}
	DrainNetWindow();
	return 0;
}

int Net_Accept(void)
{
	if (!NetState.Ready)
		return -1;
	EnsureSystemApisBound();
	NetLock();
	Net_ProcessMessages(0);
	NetworkHandleRecord *listener = NetRecord(NetState.ListenHandle);
	if (listener == NULL || !listener->Valid)
	{
		NetUnlock();
		return -1;
	}
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_NETWORK, 0, -1);
	NetworkHandleRecord *record = handle >= 0 ? NetRecord(handle) : NULL;
	if (record == NULL)
	{
		Net_Log(L"accept 用のハンドル作成に失敗しました \n");
		NetUnlock();
		return -1;
	}
	record->EventMode = 0;
	record->Reserved1 = 0;
	record->IsIpv6 = listener->IsIpv6;
	record->Error = 0;
	record->Valid = 1;
	record->Connecting = 0;
	record->Connected = 1;
	record->ClosedAndDone = 0;
	record->Reserved2 = 0;
	record->Reserved3 = 1;
	record->Framed = NetState.RawMode == 0;
	record->AutoDelete = NetState.KeepClosed == 0;
	record->Socket = INVALID_SOCKET;
	if (record->Framed)
	{
		RingBuf_Init(&record->RecvRing);
		RingBuf_Init(&record->SendRing);
		record->RecvMissing = record->RecvMessageLength = record->RecvCompleteTotal = 0;
		record->SendRemaining = record->SendLengthUnsent = 0;
	}

	sockaddr_in6 address6 = {};
	sockaddr_in address4 = {};
	int size = record->IsIpv6 ? (int)sizeof(address6) : (int)sizeof(address4);
	sockaddr *address = record->IsIpv6 ? (sockaddr *)&address6 : (sockaddr *)&address4;
	SOCKET socket = SystemApiTable.accept(listener->Socket, address, &size);
	if (socket == INVALID_SOCKET)
	{
		Net_Log(L"acceptに失敗しました");
		Handle_Delete(handle, 0, 0);
		NetUnlock();
		return -1;
	}
	record->Socket = socket;
	if (record->IsIpv6)
	{
		Mem_Copy(record->PeerIpv6, &address6.sin6_addr, 16);
		record->PeerPort = address6.sin6_port;
	}
	else
	{
		Mem_Copy(record->PeerIpv4, &address4.sin_addr, 4);
		record->PeerPort = address4.sin_port;
	}
	if (SystemApiTable.WSAAsyncSelect(socket, NetState.Window, ZQ_WM_SOCKET, FD_READ | FD_WRITE | FD_CLOSE) ==
		SOCKET_ERROR)
	{
		Net_Log(L"WSAAsyncSelectのエラー in AcceptNetWork");
		Handle_Delete(handle, 0, 0);
		NetUnlock();
		return -1;
	}
	NetUnlock();
	return 1;
}

int Net_Receive(int32_t handle)
{
	return RunTransfer(handle, &NetState.ReceiveGuard, FD_READ, ReceiveFramed, L"RecvSocket");
}

int Net_Send(int32_t handle)
{
	return RunTransfer(handle, &NetState.SendGuard, FD_WRITE, SendFramed, L"SendSocket");
}

int Net_TerminateSystem(void)
{
	if (!NetState.Ready)
		return 0;
	EnsureSystemApisBound();
	Net_Log(L"ネットワーク関連の終了処理を行います \n");
	if (Thread_HasHandle(&NetState.Worker))
	{
		NetState.WorkerEndRequest = 1;
		while (!NetState.WorkerEnded)
			Thread_Sleep(1);
		Thread_Close(&NetState.Worker);
	}
	Handle_UnregisterType(ZQ_HANDLETYPE_NETWORK);
	for (void *&block : NetState.WorkBlocks)
	{
		Mem_Free(block);
		block = NULL;
	}
	if (NetState.Window != NULL)
	{
		Api_PostMessageW(NetState.Window, WM_CLOSE, 0, 0);
		if (!NetState.NoDrain)
			DrainNetWindow();
	}
	NetState = NetStateRecord{-1, 0, {NULL, NULL}, NULL, 0, 0, 0, {}, 0, 0, 0, 0};
	SystemApiTable.WSACleanup();
	Net_Log(L"ネットワーク関連の終了処理は完了しました\n");
	return 0;
}
