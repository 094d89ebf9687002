// TessoloHost.cpp

#include "TessoloHost.h"

#include "ZqLib.h"

namespace
{

// Fills the table through which the game reads its input and clock and waits, with the library's
// functions in the order GameHostTable declares its fields.
const GameHostTable LibraryHost = {Input_GetAllKeys,      Input_IsKeyDown,        Input_GetPadButtons, Input_GetPadCount,
                                   Input_GetMouseButtons, Input_GetMousePosition, Input_GetTouchCount, Input_GetTouchPoint,
                                   System_GetTimeMs,      WaitMilliseconds};

} // namespace

GameHostTable GameHost = LibraryHost;

void GameHost_UseLibrary(void)
{
	GameHost = LibraryHost;
}
