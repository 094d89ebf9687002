// ZqInputString.cpp
// Text input: the input ring is complete; the key inputs and the IME itself
// are not written yet, so the IME stays detached as it does by default.

#include "ZqInputString.h"

#include "ZqStandIn.h"

const uint8_t Ime_ControlCodeTable[] = {
	VK_DELETE, 0x10, VK_LEFT, 0x1D, VK_RIGHT, 0x1C, VK_UP, 0x1E, VK_DOWN, 0x1F,
	VK_HOME, 0x1A, VK_END, 0x19, VK_PRIOR, 0x17, VK_NEXT, 0x15, 0};

namespace
{

const int32_t InputRingSlots = 1025;

struct ImeStateRecord
{
	wchar_t Ring[InputRingSlots];
	int32_t ReadIndex;
	int32_t WriteIndex;
	int32_t Composing;
	int32_t NotifyGuard;
	int32_t WindowSetting;
};

ImeStateRecord ImeState;

int32_t NextSlot(int32_t index)
{
	return index + 1 == InputRingSlots ? 0 : index + 1;
}

} // namespace

int Ime_InitializeSystem(void)
{
	StandIn_Record("Ime_InitializeSystem");
	int32_t windowSetting = ImeState.WindowSetting;
	ImeState = ImeStateRecord();
	ImeState.WindowSetting = windowSetting;
	return 0;
}

int Ime_TerminateSystem(void)
{
	StandIn_Record("Ime_TerminateSystem");
	return 0;
}

int Ime_DeleteAllKeyInputs(void)
{
	StandIn_Record("Ime_DeleteAllKeyInputs");
	return 0;
}

int Ime_Process(void)
{
	StandIn_Record("Ime_Process");
	return 0;
}

LRESULT Ime_HandleMessage(HWND, UINT message, WPARAM, LPARAM)
{
	StandIn_Record("Ime_HandleMessage");
	if (message == WM_IME_STARTCOMPOSITION)
		ImeState.Composing = 1;
	else if (message == WM_IME_ENDCOMPOSITION)
		ImeState.Composing = 0;
	return 0;
}

int Ime_StockChar(wchar_t unit)
{
	if (Ime_IsInputRingFull())
		return -1;
	ImeState.Ring[ImeState.WriteIndex] = unit;
	ImeState.WriteIndex = NextSlot(ImeState.WriteIndex);
	return 0;
}

int Ime_GetOneChar(wchar_t *out, int consume)
{
	out[0] = 0;
	out[1] = 0;
	int32_t read = ImeState.ReadIndex;
	if (read == ImeState.WriteIndex)
		return 0;
	out[0] = ImeState.Ring[read];
	read = NextSlot(read);
	int units = 1;
	if (out[0] >= 0xD800 && out[0] <= 0xDBFF)
	{
		// The low half has not arrived yet: leave the pair for later.
		if (read == ImeState.WriteIndex)
		{
			out[0] = 0;
			return 0;
		}
		out[1] = ImeState.Ring[read];
		read = NextSlot(read);
		units = 2;
	}
	if (consume)
		ImeState.ReadIndex = read;
	return units;
}

int Ime_IsInputRingFull(void)
{
	return NextSlot(ImeState.WriteIndex) == ImeState.ReadIndex ? 1 : 0;
}

int Ime_IsBusy(void)
{
	return ImeState.NotifyGuard;
}

int Ime_IsComposing(void)
{
	return ImeState.Composing;
}

int Ime_GetWindowSetting(void)
{
	return ImeState.WindowSetting;
}

int Ime_OnWindowActivated(void)
{
	return 0;
}
