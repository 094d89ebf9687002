// The message-driven network over real loopback sockets: the library's
// side is a connection it accepted; the peer is a plain blocking socket of
// the test.

#include "ZqLib.h"
#include "ZqNetwork.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

typedef std::vector<uint8_t> Bytes;

Bytes Framed(uint32_t length, const std::string &body)
{
	Bytes out;
	for (int i = 0; i < 4; i++)
		out.push_back((uint8_t)(length >> (8 * i)));
	for (char c : body)
		out.push_back((uint8_t)c);
	return out;
}

Bytes Raw(const std::string &text)
{
	return Bytes(text.begin(), text.end());
}

Bytes operator+(Bytes a, const Bytes &b)
{
	a.insert(a.end(), b.begin(), b.end());
	return a;
}

// Runs the network pump until the condition holds or two seconds passed.
bool PumpUntil(const std::function<bool()> &condition)
{
	for (int i = 0; i < 2000; i++)
	{
		Net_ProcessMessages(1);
		if (condition())
			return true;
		SystemApiTable.Sleep(1);
	}
	return false;
}

// Waits, without pumping, until the socket messages of reads on these
// sockets wait in the thread's queue. The queue's socket messages are
// taken out to be looked at and posted again in their order.
bool WaitForQueuedReads(const std::vector<SOCKET> &sockets)
{
	return TestWaitFor([&] {
		std::vector<MSG> taken;
		MSG message;
		while (PeekMessageW(&message, NULL, ZQ_WM_SOCKET, ZQ_WM_SOCKET, PM_REMOVE))
			taken.push_back(message);
		bool all = true;
		for (SOCKET socket : sockets)
		{
			bool found = false;
			for (const MSG &m : taken)
				found = found || ((SOCKET)m.wParam == socket && WSAGETSELECTEVENT(m.lParam) == FD_READ);
			all = all && found;
		}
		for (const MSG &m : taken)
			PostMessageW(m.hwnd, m.message, m.wParam, m.lParam);
		return all;
	});
}

// Waits, without pumping, until a connection's socket holds size bytes.
bool WaitForBytes(SOCKET socket, int size)
{
	std::vector<char> peek(size);
	return TestWaitFor([&] { return SystemApiTable.recv(socket, peek.data(), size, MSG_PEEK) >= size; });
}

std::string RingText(RingBufferRecord *ring)
{
	std::string text(ring->DataSize, '\0');
	RingBuf_Read(ring, &text[0], ring->DataSize, 1);
	return text;
}

// Puts bytes into a ring the way its writers do.
void RingWrite(RingBufferRecord *ring, const std::string &bytes)
{
	ASSERT_EQ(RingBuf_Reserve(ring, (int32_t)bytes.size()), 0);
	for (char c : bytes)
	{
		if (ring->WritePosition == ring->Capacity)
			ring->WritePosition = 0;
		ring->Buffer[ring->WritePosition++] = (uint8_t)c;
		ring->DataSize++;
	}
}

class Network : public testing::Test
{
protected:
	static int32_t Listener;
	static int Port;

	SOCKET Peer = INVALID_SOCKET;
	int32_t Handle = -1;

	static void SetUpTestSuite()
	{
		ASSERT_EQ(Net_InitializeSystem(), 0);
		// Another run may hold a port: take the first one that is free.
		Port = 20000 + (int)(SystemApiTable.GetTickCount() % 20000);
		while ((Listener = Net_StartListening(Port)) < 0 && Port < 60000)
			Port++;
	}
	static void TearDownTestSuite()
	{
		EXPECT_EQ(Net_TerminateSystem(), 0);
		Listener = -1;
	}
	void SetUp() override
	{
		Connect(&Peer, &Handle);
	}
	// A peer socket connected to the library, and the handle of the
	// connection the library accepted.
	void Connect(SOCKET *peer, int32_t *handle)
	{
		HandleTypeRecord *type = Handle_GetTypeRecord(ZQ_HANDLETYPE_NETWORK);
		int32_t before = type->Count;
		*peer = SystemApiTable.socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
		sockaddr_in address = {};
		address.sin_family = AF_INET;
		address.sin_port = SystemApiTable.htons((u_short)Port);
		address.sin_addr.s_addr = SystemApiTable.inet_addr("127.0.0.1");
		ASSERT_EQ(SystemApiTable.connect(*peer, (const sockaddr *)&address, sizeof(address)), 0);
		ASSERT_TRUE(PumpUntil([&] { return type->Count == before + 1; }));
		*handle = type->ListHead.Next->Handle; // the newest
		ASSERT_NE(*handle, Listener);
		ASSERT_EQ(Record(*handle)->Connected, 1);
		ASSERT_EQ(Record(*handle)->Framed, 1);
	}
	void TearDown() override
	{
		if (Peer != INVALID_SOCKET)
			SystemApiTable.closesocket(Peer);
		if (Record() != NULL)
			Handle_Delete(Handle, 0, 0);
	}
	NetworkHandleRecord *Record(int32_t handle)
	{
		return (NetworkHandleRecord *)Handle_FindRecord(Handle_GetTypeRecord(ZQ_HANDLETYPE_NETWORK), handle);
	}
	NetworkHandleRecord *Record()
	{
		return Record(Handle);
	}
	void PeerSend(const Bytes &bytes, SOCKET peer = INVALID_SOCKET)
	{
		if (peer == INVALID_SOCKET)
			peer = Peer;
		ASSERT_EQ(SystemApiTable.send(peer, (const char *)bytes.data(), (int)bytes.size(), 0), (int)bytes.size());
	}
	Bytes PeerReceive(size_t size)
	{
		Bytes out(size);
		size_t got = 0;
		while (got < size)
		{
			int n = SystemApiTable.recv(Peer, (char *)out.data() + got, (int)(size - got), 0);
			if (n <= 0)
				break;
			got += n;
		}
		out.resize(got);
		return out;
	}
};

int32_t Network::Listener = -1;
int Network::Port = 0;

} // namespace

TEST(NetworkNotReady, EverythingReturnsAtOnce)
{
	EXPECT_EQ(Net_ProcessMessages(1), 0);
	EXPECT_EQ(Net_HandleSocketMessage(NULL, ZQ_WM_SOCKET, 1, FD_READ), 0);
	EXPECT_EQ(Net_Receive(0), -1);
	EXPECT_EQ(Net_Send(0), -1);
	EXPECT_EQ(Net_Accept(), -1);
	EXPECT_EQ(Net_TerminateSystem(), 0);
}

TEST_F(Network, LengthAndBodyInParts)
{
	// The length in two segments is not taken before all 4 bytes are there.
	PeerSend({10, 0});
	ASSERT_TRUE(WaitForQueuedReads({Record()->Socket}));
	Net_ProcessMessages(1);
	EXPECT_EQ(Record()->RecvMissing, 0);
	EXPECT_EQ(Record()->RecvRing.DataSize, 0);
	// A body of 10 bytes arriving as 6 and 4 completes only with the 4.
	PeerSend(Bytes{0, 0} + Raw("abcdef"));
	ASSERT_TRUE(PumpUntil([&] { return Record()->RecvMissing == 4; }));
	EXPECT_EQ(Record()->RecvCompleteTotal, 0);
	PeerSend(Raw("ghij"));
	ASSERT_TRUE(PumpUntil([&] { return Record()->RecvCompleteTotal == 10; }));
	EXPECT_EQ(RingText(&Record()->RecvRing), "abcdefghij");
}

TEST_F(Network, SeveralMessagesInOneRead)
{
	// Two messages waiting in the socket are both read by one receive, the
	// second wrapping past the end of the ring.
	RingBufferRecord *ring = &Record()->RecvRing;
	ASSERT_EQ(RingBuf_Reserve(ring, 16), 0);
	ring->ReadPosition = ring->WritePosition = ring->Capacity - 3;
	PeerSend(Framed(3, "abc") + Framed(8, "defghijk"));
	ASSERT_TRUE(WaitForBytes(Record()->Socket, 19));
	EXPECT_EQ(Net_Receive(Handle), 0);
	EXPECT_EQ(Record()->RecvCompleteTotal, 11);
	EXPECT_EQ(Record()->RecvMissing, 0);
	EXPECT_EQ(RingText(ring), "abcdefghijk");
	EXPECT_LT(ring->WritePosition, ring->ReadPosition) << "wrapped";

	// A zero-length message opens no body, and what follows it in the same
	// segment is read too.
	PeerSend(Framed(0, "") + Framed(2, "lm"));
	EXPECT_TRUE(PumpUntil([&] { return Record()->RecvCompleteTotal == 13; }))
		<< Record()->RecvCompleteTotal << " " << Record()->RecvMissing;
	EXPECT_EQ(RingText(ring), "abcdefghijklm");
}

TEST_F(Network, ReadEventOfAnotherConnectionDuringAReceive)
{
	// The pump inside a receive takes the FD_READ of a second connection
	// while the receive guard is up; it is posted again once the receive
	// has ended, else that data would wait until its peer sends more.
	SOCKET otherPeer = INVALID_SOCKET;
	int32_t other = -1;
	Connect(&otherPeer, &other);
	Net_ProcessMessages(1);
	PeerSend(Framed(2, "hi"), otherPeer);
	PeerSend(Framed(3, "abc"));
	ASSERT_TRUE(WaitForQueuedReads({Record()->Socket, Record(other)->Socket}));
	EXPECT_EQ(Net_Receive(Handle), 0);
	EXPECT_EQ(Record()->RecvCompleteTotal, 3);
	EXPECT_TRUE(PumpUntil([&] { return Record(other)->RecvCompleteTotal == 2; }));
	EXPECT_EQ(RingText(&Record(other)->RecvRing), "hi");
	SystemApiTable.closesocket(otherPeer);
	Handle_Delete(other, 0, 0);
}

TEST_F(Network, OversizedLengthClosesTheConnection)
{
	size_t mark = TestLog_Mark();
	ASSERT_EQ(Net_SetMaxMessageSize(100), 0);
	PeerSend(Framed(101, "x"));
	EXPECT_TRUE(PumpUntil([&] { return Record() == NULL; })) << "the pump deletes the failed handle";
	Net_SetMaxMessageSize(ZQ_NET_DEFAULT_MAX_MESSAGE_SIZE);
	EXPECT_NE(TestLog_Since(mark).find(u8"上限"), std::string::npos) << TestLog_Since(mark);
	char byte;
	EXPECT_LE(SystemApiTable.recv(Peer, &byte, 1, 0), 0) << "the peer sees the connection closed";
}

TEST_F(Network, NegativeLengthClosesTheConnection)
{
	PeerSend(Framed(0xFFFFFFF0u, "x"));
	EXPECT_TRUE(PumpUntil([&] { return Record() == NULL; }));
}

TEST_F(Network, LengthAtTheLimitIsTaken)
{
	ASSERT_EQ(Net_SetMaxMessageSize(5), 0);
	PeerSend(Framed(5, "12345"));
	EXPECT_TRUE(PumpUntil([&] { return Record()->RecvCompleteTotal == 5; }));
	Net_SetMaxMessageSize(ZQ_NET_DEFAULT_MAX_MESSAGE_SIZE);
}

TEST_F(Network, SendFramesWhatIsQueued)
{
	RingWrite(&Record()->SendRing, "hello");
	EXPECT_EQ(Net_Send(Handle), 0);
	EXPECT_EQ(PeerReceive(9), Framed(5, "hello"));
	EXPECT_EQ(Record()->SendRing.DataSize, 0);
	EXPECT_EQ(Record()->SendRemaining, 0);

	// Bytes queued while a message was being sent (its length already out)
	// go out as the next message, with their own length; the ring wraps.
	RingBufferRecord *ring = &Record()->SendRing;
	ring->ReadPosition = ring->WritePosition = ring->Capacity - 2;
	RingWrite(ring, "AAAAABBB");
	Record()->SendRemaining = 5;
	EXPECT_EQ(Net_Send(Handle), 0);
	EXPECT_EQ(PeerReceive(12), Raw("AAAAA") + Framed(3, "BBB"));
}

TEST_F(Network, SendResumesAPartlySentLength)
{
	// Two bytes of the length went out before; the other two come first.
	std::string body(70000, 'q');
	RingWrite(&Record()->SendRing, body);
	Record()->SendRemaining = 70000; // 0x11170: bytes 70 11 01 00
	Record()->SendLengthUnsent = 2;
	EXPECT_EQ(Net_Send(Handle), 0);
	Bytes got = PeerReceive(2 + body.size());
	ASSERT_EQ(got.size(), 2 + body.size());
	EXPECT_EQ(got[0], 0x01);
	EXPECT_EQ(got[1], 0x00);
	EXPECT_EQ(std::string(got.begin() + 2, got.end()), body);
}

TEST_F(Network, EventModeOnlySetsPendingFlags)
{
	Record()->EventMode = 1;
	PeerSend(Framed(2, "hi"));
	EXPECT_TRUE(PumpUntil([&] { return Record()->ReadPending == 1; }));
	EXPECT_EQ(Net_Receive(Handle), -1);
	EXPECT_EQ(Net_Send(Handle), -1);
	EXPECT_EQ(Record()->RecvCompleteTotal, 0);
}

TEST_F(Network, ConnectAndCloseEvents)
{
	NetworkHandleRecord *r = Record();
	WPARAM socket = (WPARAM)r->Socket;
	r->Connected = 0;
	r->Connecting = 1;
	EXPECT_EQ(Net_HandleSocketMessage(NULL, ZQ_WM_SOCKET, socket, WSAMAKESELECTREPLY(FD_CONNECT, WSAECONNREFUSED)), 1);
	EXPECT_EQ(r->Connected, 0);
	EXPECT_EQ(r->Connecting, 1);
	EXPECT_EQ(Net_HandleSocketMessage(NULL, ZQ_WM_SOCKET, socket, WSAMAKESELECTREPLY(FD_CONNECT, 0)), 1);
	EXPECT_EQ(r->Connected, 1);
	EXPECT_EQ(r->Connecting, 0);

	size_t mark = TestLog_Mark();
	EXPECT_EQ(Net_HandleSocketMessage(NULL, ZQ_WM_SOCKET, (WPARAM)12345, WSAMAKESELECTREPLY(FD_READ, 0)), 0);
	EXPECT_NE(TestLog_Since(mark).find(u8"通信エラー No.1"), std::string::npos);

	// The peer closes: nothing more can come, so the next pump releases
	// the connection with its socket and rings.
	SystemApiTable.closesocket(Peer);
	Peer = INVALID_SOCKET;
	EXPECT_TRUE(PumpUntil([&] { return Record() == nullptr; }));
}

TEST_F(Network, WhatAPeerSendsBeforeClosingIsReceived)
{
	PeerSend(Framed(3, "abc"));
	SystemApiTable.closesocket(Peer);
	Peer = INVALID_SOCKET;
	int64_t total = -1;
	// The close event receives what is left; the pump after it deletes.
	EXPECT_TRUE(PumpUntil([&] {
		if (Record() != nullptr)
			total = Record()->RecvCompleteTotal;
		return Record() == nullptr;
	}));
	EXPECT_EQ(total, 3);
}

TEST_F(Network, TheReceiveRingIsBoundedBySetting)
{
	// Messages wait in the ring until taken: past the setting the
	// connection closes with a log line instead of growing it further.
	size_t mark = TestLog_Mark();
	ASSERT_EQ(Net_SetMaxReceiveBuffer(10), 0);
	PeerSend(Framed(6, "abcdef"));
	EXPECT_TRUE(PumpUntil([&] { return Record()->RecvCompleteTotal == 6; }));
	PeerSend(Framed(4, "ghij"));
	EXPECT_TRUE(PumpUntil([&] { return Record()->RecvCompleteTotal == 10; })) << "up to the setting is taken";
	PeerSend(Framed(1, "k"));
	EXPECT_TRUE(PumpUntil([&] { return Record() == nullptr; })) << "the pump deletes the closed connection";
	Net_SetMaxReceiveBuffer(ZQ_NET_DEFAULT_MAX_RECEIVE_BUFFER);
	EXPECT_NE(TestLog_Since(mark).find(u8"受信バッファ"), std::string::npos) << TestLog_Since(mark);
	char byte;
	EXPECT_LE(SystemApiTable.recv(Peer, &byte, 1, 0), 0) << "the peer sees the connection closed";
	EXPECT_EQ(Net_SetMaxReceiveBuffer(-1), -1);
	EXPECT_EQ(Net_GetMaxReceiveBuffer(), ZQ_NET_DEFAULT_MAX_RECEIVE_BUFFER);
}

TEST_F(Network, TheTotalOfCompleteMessagesCountsPast31Bits)
{
	Record()->RecvCompleteTotal = 0x7FFFFFF0;
	PeerSend(Framed(32, std::string(32, 'z')));
	EXPECT_TRUE(PumpUntil([&] { return Record()->RecvMissing == 0 && Record()->RecvRing.DataSize == 32; }));
	EXPECT_EQ(Record()->RecvCompleteTotal, (int64_t)0x80000010);
}

TEST_F(Network, EndClosesEveryConnection)
{
	TearDownTestSuite();
	EXPECT_EQ(Record(), nullptr);
	char byte;
	EXPECT_LE(SystemApiTable.recv(Peer, &byte, 1, 0), 0);
	SetUpTestSuite();
}
