// ZqFont_.h
// What the font module's files share: the module's state, the glyph
// writer's tables and scratch block, and the few helpers that string
// drawing takes from the module.

#ifndef ZQ_FONT__H
#define ZQ_FONT__H

#include "ZqFont.h"

#include <stdint.h>
#include <wchar.h>

namespace FontPrivate
{

const int BuiltinGlyphCount = 128;
const int ScratchUnits = 1024;

struct FontModuleState
{
	int32_t started;
	// The default attributes, each with a flag for a value set before
	// start-up.
	wchar_t faceName[256];
	int32_t size = 16;
	int32_t thickness = 6;
	FontTypeId fontType = ZQ_FONTTYPE_NORMAL;
	int32_t charSet;
	int32_t edgeSize = 1;
	int32_t italic;
	int32_t spacing;
	int32_t lineSpace;
	int32_t lineSpaceSet;
	int32_t faceNamePending, sizePending, thicknessPending, typePending, charSetPending, edgeSizePending,
	    italicPending, spacingPending, lineSpacePending;
	int32_t charSetChanged;
	FontCreateSettings createSettings;
	int32_t defaultFont = -1;
	int32_t defaultIsBitmapFont;
	// The drawing pass of the entry points: 0 bodies and edges.
	int32_t drawPass;
	int32_t bitmapGlyphs[BuiltinGlyphCount];
	// The string renderer's arrays for strings up to 1024 units, and those
	// of Font_CacheString.
	uint32_t renderCodes[ScratchUnits];
	uint32_t renderVariants[ScratchUnits];
	uint32_t cacheCodes[ScratchUnits];
	uint32_t cacheVariants[ScratchUnits];
	uint32_t batchCodes[ScratchUnits];
	uint32_t batchVariants[ScratchUnits];
};

extern FontModuleState FontModule;

// Builds the lookup tables of the glyph writer.
void BuildGlyphTables(void);

// A scratch block of the edge writer; it only grows.
extern uint8_t *EdgePlane;
extern uint32_t EdgePlaneSize;

extern const wchar_t BadHandleMessage[];

// The record of a live font without waiting for its loads.
FontRecord *FindFont(int32_t handle);

// The units of a string of `length` units that come before its terminator.
int UnitsBeforeTerminator(const wchar_t *text, int length);

// One heap block of `arrays` arrays of a code per unit; null when it cannot
// be had.
uint32_t *AllocateCodeArrays(int units, int arrays);

} // namespace FontPrivate

#endif
