// ZqGraphicsTexture.cpp
// How a graph's picture is cut into textures, the texture formats and the
// per-tile draw information.

#include "ZqGraphics_.h"

#include "ZqBaseImageWin.h"
#include "ZqChar.h"
#include "ZqFile.h"
#include "ZqFont.h"
#include "ZqGraphicsSoftwareClip.h"
#include "ZqGraphicsWin.h"
#include "ZqImageFilter.h"
#include "ZqImageLoad.h"
#include "ZqLive2DCubism4.h"
#include "ZqLog.h"
#include "ZqMask.h"
#include "ZqMath.h"
#include "ZqMemImgDrawFunction0.h"
#include "ZqMemImgDrawFunction1.h"
#include "ZqMemImgDrawFunction2.h"
#include "ZqMemImgDrawFunction3.h"
#include "ZqMemory.h"
#include "ZqModel.h"
#include "ZqSoftImage.h"
#include "ZqSystemWin.h"
#include "ZqUseCLibOgg.h"
#include "ZqWinAPI.h"
#include "ZqWindow.h"

#include <stdint.h>
#include <string.h>

using namespace GraphicsPrivate;

// ---------------------------------------------------------------------------
// Texture tiling and formats

namespace
{

// Splits a picture into textures the device can hold, chooses the pixel format for them and works
// out which part of each texture a graph draws. Graph_ListTextureTiles divides one axis,
// Graph_LayoutTextureTiles crosses two such lists into placed tiles, and Graph_BuildTileDrawInfo
// intersects a graph's rectangle with tiles of that kind. For formats, the setup becomes a
// GraphFormatDesc, the desc becomes an index, and the index selects a record from one shared
// table. Size limits come from GraphicsSystem unless a caller passes its own maximum, so they must
// be known before tiles are listed.
struct TextureFormatTable
{
	ColorData Records[ZQ_TEXTURE_FORMAT_COUNT];
};

const TextureFormatTable &TextureFormats(void)
{
	// Built on the first call and unchanged afterwards, so pointers into it stay valid while the
	// program runs. C++ makes this first initialization happen once even with several threads.
	static const TextureFormatTable table = [] {
		TextureFormatTable t;
		// Slots 0 to 5 and slot 23 are not filled below and stay zeroed.
		// Graph_TextureFormatIndexOf returns 0 to 5 for the 4-bit and 8-bit formats, so a lookup
		// of those yields an empty record.
		memset(&t, 0, sizeof(t));
		ColorData *r = t.Records;
		// The slot numbers have to match what Graph_TextureFormatIndexOf returns. A 16-bit format
		// with an alpha channel is index 8, with four alpha bits; a 16-bit one with alpha test is
		// index 10, with a single alpha bit.
		Color_DefineFormat(&r[6], 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
		Color_DefineFormat(&r[7], 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
		Color_DefineFormat(&r[8], 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
		Color_DefineFormat(&r[9], 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
		Color_DefineFormat(&r[10], 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0);
		r[11] = r[9];
		for (int kind = 1; kind <= 11; kind++)
		{
			// Block kinds 1 to 11 land in slots 12 to 22. They borrow the 32-bit alpha masks,
			// while BitsPerPixel gives the stored size: 4 for kind 1 and 8 for the others.
			r[11 + kind] = r[9];
			r[11 + kind].FormatKind = (uint8_t)kind;
			r[11 + kind].BitsPerPixel = (uint8_t)(kind == 1 ? 4 : 8);
		}
		// 24-34: channel formats as count, bits per channel, float.
		const int channels[11][3] = {{4, 16, 0}, {4, 16, 1}, {4, 32, 1}, {1, 8, 0},  {1, 16, 0}, {1, 16, 1},
		                             {1, 32, 1}, {2, 8, 0},  {2, 16, 0}, {2, 16, 1}, {2, 32, 1}};
		for (int i = 0; i < 11; i++)
			Color_DefineFormat(&r[24 + i], 0, 0, 0, 0, 0, channels[i][0], channels[i][1], channels[i][2]);
		// Render target formats repeat the plain ones: 35 to 37 copy slots 6, 7 and 9, and 38 to
		// 48 copy 24 to 34, which is an offset of 14.
		r[35] = r[6];
		r[36] = r[7];
		r[37] = r[9];
		for (int i = 0; i < 11; i++)
			r[38 + i] = r[24 + i];
		return t;
	}();
	return table;
}

int DeviceMaxTextureSize(void)
{
	// The smaller limit serves both axes, so a device allowing 4096 by 2048 is treated as allowing
	// 2048.
	int width = GraphicsSystem.TextureMaxWidth, height = GraphicsSystem.TextureMaxHeight;
	return width < height ? width : height;
}

// One axis of a tile draw entry.
struct AxisPiece
{
	// InGraph counts from the graph's start and InTile from the tile's start. MeetAxis sets at
	// least one of them to zero, because the piece begins where the later of the two ranges
	// begins.
	int32_t InGraph;
	int32_t InTile;
	int32_t Length;
	float InGraphF;
	float InTileF;
	float LengthF;
};

// Where the graph's range [useStart, useStart + useLength) meets the
// tile's [tileStart, tileStart + tileLength); the two overlap.
template <typename T>
void MeetAxis(T tileStart, T tileLength, T useStart, T useLength, T *inGraph, T *inTile, T *length)
{
	// For a tile covering 256 to 512 and a graph covering 200 to 400, the graph starts first:
	// InTile is 0, InGraph is 56 and the length is 200 - 56 = 144. For a graph covering 300 to
	// 700, InTile is 44, InGraph is 0 and the length is 256 - 44 = 212.
	if (useStart >= tileStart)
	{
		*inGraph = 0;
		*inTile = useStart - tileStart;
		*length = useStart + useLength > tileStart + tileLength ? tileLength - *inTile : useLength;
	}
	else
	{
		*inTile = 0;
		*inGraph = tileStart - useStart;
		*length = tileStart + tileLength <= useStart + useLength ? tileLength : useLength - *inGraph;
	}
}

void IntAxis(int32_t tileStart, int32_t tileLength, int32_t useStart, int32_t useLength, AxisPiece *piece)
{
	MeetAxis(tileStart, tileLength, useStart, useLength, &piece->InGraph, &piece->InTile, &piece->Length);
	piece->InGraphF = (float)piece->InGraph;
	piece->InTileF = (float)piece->InTile;
	piece->LengthF = (float)piece->Length;
}

void FloatAxis(int32_t tileStart, int32_t tileLength, float useStart, float useLength, AxisPiece *piece)
{
	MeetAxis((float)tileStart, (float)tileLength, useStart, useLength, &piece->InGraphF, &piece->InTileF,
	         &piece->LengthF);
	// The whole-texel start is rounded down so that a partly covered first texel is included.
	piece->InGraph = (int32_t)piece->InGraphF;
	piece->InTile = (int32_t)piece->InTileF;
	// The end is measured from that rounded start. With InTileF 10.5 and LengthF 20, InTile is 10
	// and the end is 20.5, so the length becomes 21 texels.
	float end = piece->LengthF + piece->InTileF - (float)piece->InTile;
	piece->Length = (int32_t)end;
	// The margin of 0.01 keeps float rounding error from adding a texel that is not really
	// touched.
	if (end - (float)piece->Length > 0.01f)
	{
		piece->Length++;
		if (piece->Length > tileLength - piece->InTile)
			piece->Length = tileLength - piece->InTile;
	}
}

bool Overlaps(float start, float length, float useStart, float useLength)
{
	// Ranges that just touch do not overlap: 0 to 256 and 256 to 512 fail because 256 is not less
	// than 256.
	return start < useStart + useLength && useStart < start + length;
}

} // namespace

int Graph_ListTextureTiles(int size, int32_t *list, int oneTexture, int powerOfTwo, int maxOverride, int blockFlag)
{
	(void)oneTexture;
	// Block formats store 4 by 4 blocks, so their tiles do not go below 4.
	const int64_t minimum = blockFlag ? 4 : 1;
	const int64_t maximum = maxOverride != 0 ? maxOverride : DeviceMaxTextureSize();
	if (size < 0 || maximum <= 0)
		return -1;
	int32_t tiles[ZQ_GRAPH_TILE_AXIS_MAX];
	int count = 0;
	int64_t rest = size;
	// Sizes that are not powers of two are accepted when the device supports them, even
	// conditionally, and the caller has not asked for powers of two.
	bool anySize = (!GraphicsSystem.TexturePow2 || GraphicsSystem.TextureNonPow2Conditional) && !powerOfTwo;

	// When the size is free and fits, a single tile is enough: 301 stays 301, or becomes 304 for a
	// block format.
	if (anySize && rest <= maximum)
		tiles[count++] = (int32_t)(blockFlag ? RoundUp4(rest) : rest);
	else if (rest <= minimum)
		tiles[count++] = (int32_t)minimum;
	else
	{
		int64_t edge = maximum;
		// Halves the maximum until it no longer exceeds the size. With a maximum of 2048 and a
		// size of 300 this stops at 256, and the next step doubles it to a single 512 tile. A size
		// of 256 keeps 256.
		while (edge > minimum && edge > rest)
			edge /= 2;
		if (edge < maximum)
			tiles[count++] = (int32_t)(edge < rest ? edge * 2 : edge);
		else
		{
			// Reached when the size is at least the maximum. With a maximum of 1024, size 2500
			// gives 1024, 1024 and then 256 with 196 left over. As 196 is more than three quarters
			// of 256, that last tile is doubled to 512 instead of being followed by more small
			// ones.
			for (;;)
			{
				if (count == ZQ_GRAPH_TILE_AXIS_MAX)
					return -1;
				tiles[count++] = (int32_t)edge;
				rest -= edge;
				if (rest <= 0)
					break;
				if (rest > edge * 3 / 4 && edge < maximum)
				{
					tiles[count - 1] = (int32_t)(edge * 2);
					break;
				}
				while (edge > rest && edge > minimum)
					edge /= 2;
			}
			// Two equal tiles at the end become one if the device allows it. For a block format
			// with maximum 1024, size 1031 gives 1024, 4 and 4, which merge into 1024 and 8. Two
			// tiles of the maximum size stay apart.
			if (count >= 2 && tiles[count - 1] == tiles[count - 2] && (int64_t)tiles[count - 1] * 2 <= maximum)
			{
				tiles[count - 2] *= 2;
				count--;
			}
		}
	}
	// A null list asks for the count alone. Otherwise it needs room for up to
	// ZQ_GRAPH_TILE_AXIS_MAX entries.
	if (list != NULL)
		memcpy(list, tiles, sizeof(tiles[0]) * count);
	return count;
}

int Graph_LayoutTextureTiles(int width, int height, int maxOverride, int blockFlag, GraphTextureTile *tiles)
{
	int32_t xs[ZQ_GRAPH_TILE_AXIS_MAX], ys[ZQ_GRAPH_TILE_AXIS_MAX];
	int columns = Graph_ListTextureTiles(width, xs, 1, 0, maxOverride, blockFlag);
	int rows = Graph_ListTextureTiles(height, ys, 1, 0, maxOverride, blockFlag);
	if (columns < 0 || rows < 0 || columns * rows > ZQ_GRAPH_TILE_MAX)
		return -1;
	int count = 0;
	// Tiles are stored row by row, and x and y are running sums of the sizes before them.
	for (int j = 0, y = 0; j < rows; y += ys[j], j++)
		for (int i = 0, x = 0; i < columns; x += xs[i], i++)
			tiles[count++] = GraphTextureTile{NULL, x, y, 0, 0, xs[i], ys[j]};

	if (GraphicsSystem.TextureSquareOnly)
	{
		// The count is fixed before the loop because squares are appended to the same array and
		// must not be split again.
		int listed = count;
		for (int k = 0; k < listed; k++)
		{
			int w = tiles[k].TextureWidth, h = tiles[k].TextureHeight;
			if (w == h || w <= 0 || h <= 0)
				continue;
			int side = w < h ? w : h;
			int more = (w < h ? h / w : w / h) - 1;
			if (count + more > ZQ_GRAPH_TILE_MAX)
				return -1;
			// The entry itself becomes the first square and the rest are appended. A 1024 by 256
			// tile turns into four of 256, at X offsets 0, 256, 512 and 768.
			tiles[k].TextureWidth = tiles[k].TextureHeight = side;
			for (int n = 1; n <= more; n++)
			{
				GraphTextureTile piece = tiles[k];
				if (w < h)
					piece.Y += side * n;
				else
					piece.X += side * n;
				tiles[count++] = piece;
			}
		}
	}
	for (int k = 0; k < count; k++)
	{
		// Tiles cut from a square split may lie wholly past the picture.
		int usedWidth = width - tiles[k].X, usedHeight = height - tiles[k].Y;
		// A picture 300 wide in a 512 texture uses 300 of it. A tile starting at 512 would have
		// -212 left, which becomes 0.
		tiles[k].UsedWidth = usedWidth < 0 ? 0 : usedWidth < tiles[k].TextureWidth ? usedWidth : tiles[k].TextureWidth;
		tiles[k].UsedHeight =
		    usedHeight < 0 ? 0 : usedHeight < tiles[k].TextureHeight ? usedHeight : tiles[k].TextureHeight;
	}
	return count;
}

int Graph_SetupFormatDesc(GraphFormatDesc *desc, const GraphSetupParams *setup, int width, int height,
                          int alphaChannel, int palette, int paletteBits, int formatKind, int mipCount)
{
	memset(desc, 0, sizeof(*desc));
	// The fields are filled in layers: common values first, then render target or plain, then
	// hardware or software. Later layers overwrite earlier ones, so their order matters.
	desc->Hardware = GraphicsSystem.HardwareRendering ? 1 : 0;
	desc->Managed = (uint8_t)setup->Managed;
	desc->Cube = (uint8_t)setup->CubeMap;
	desc->MoviePicture = (uint8_t)setup->MoviePicture;
	desc->PlatformFormat = (uint32_t)setup->PlatformFormat;
	desc->BlockKind = (uint8_t)formatKind;

	int levels = mipCount;
	// A mipCount of -1 leaves the choice to the setup, and -1 there asks for the full chain down
	// to 1 by 1. A 256 by 64 picture gets 9 levels: its width needs eight halvings, plus the
	// full-size level.
	if (levels == -1)
	{
		if (setup->MipLevels == -1)
		{
			levels = 1;
			for (int w = width, h = height; w > 1 || h > 1; levels++)
			{
				w = w / 2 < 1 ? 1 : w / 2;
				h = h / 2 < 1 ? 1 : h / 2;
			}
		}
		else
			levels = setup->MipLevels == 0 ? 1 : setup->MipLevels;
	}
	// The field holds one byte, so an unclamped 256 would wrap to 0.
	desc->MipLevels = (uint8_t)(levels < 0 ? 0 : levels > 255 ? 255 : levels);

	if (setup->RenderTarget)
	{
		desc->RenderTarget = 1;
		desc->AlphaChannel = (uint8_t)setup->RenderTargetAlpha;
		desc->MipLevels = 1;
		desc->AlphaTest = 0;
		desc->BlendGraph = 0;
		desc->Managed = 0;
	}
	else
	{
		desc->RenderTarget = 0;
		desc->AlphaChannel = (uint8_t)alphaChannel;
		desc->AlphaTest = (uint8_t)setup->AlphaTest;
		desc->BlendGraph = (uint8_t)setup->BlendGraph;
	}

	if (desc->Hardware)
	{
		// An explicit depth wins. Otherwise an image with alpha gets 32 bits and the rest follow
		// the screen.
		desc->ColorBits = (uint8_t)(setup->ColorBits != 0 ? setup->ColorBits
		                                                  : alphaChannel == 1 ? 32 : Screen_GetColorBits());
		desc->ChannelCount = (uint8_t)setup->ChannelCount;
		desc->BitsPerChannel = (uint8_t)(setup->ChannelCount >= 1 ? setup->BitsPerChannel : 0);
		desc->FloatPixels = (uint8_t)setup->FloatPixels;
		desc->Software = 0;
		// A full alpha channel replaces the alpha test, so the two are not both set.
		if (desc->AlphaChannel)
			desc->AlphaTest = 0;
		// BlendGraph was already cleared for render targets, so a setup asking for both comes out
		// of this as a render target.
		if (desc->BlendGraph)
		{
			desc->ColorBits = 32;
			desc->AlphaTest = 0;
			desc->AlphaChannel = 1;
			desc->RenderTarget = 0;
		}
		else if (desc->RenderTarget)
		{
			desc->MipLevels = (uint8_t)(setup->RenderTargetMipLevels < 1 ? 1 : setup->RenderTargetMipLevels);
			desc->ChannelCount = (uint8_t)setup->RenderTargetChannels;
			desc->BitsPerChannel = (uint8_t)setup->BitsPerChannel;
			desc->FloatPixels = (uint8_t)setup->RenderTargetFloat;
			desc->MultiSampleCount = (uint8_t)setup->MultiSampleCount;
			desc->MultiSampleQuality = (uint8_t)setup->MultiSampleQuality;
		}
		else if (palette)
			desc->ColorBits = (uint8_t)(paletteBits == 4 ? 4 : 8);
	}
	else
	{
		desc->BlockKind = 0;
		desc->ColorBits = (uint8_t)(setup->ColorBits != 0 ? setup->ColorBits : Screen_GetColorBits());
		desc->Palette = (uint8_t)(palette ? 1 : 0);
		desc->ChannelCount = desc->BitsPerChannel = desc->AlphaTest = desc->FloatPixels = 0;
		desc->Software = 1;
		desc->Managed = 0;
		desc->Cube = 0;
		// In software a graph can be drawn into unless it is a blend graph, whatever the setup
		// asked for.
		desc->RenderTarget = desc->BlendGraph ? 0 : 1;
		desc->MipLevels = 0;
		desc->MultiSampleCount = desc->MultiSampleQuality = 0;
	}
	return 0;
}

int Graph_CreateOrigForImage(GraphSetupParams *setup, int32_t graph, const BaseImageRecord *image,
                             const BaseImageRecord *alphaImage, int useFlag, int asyncFlag)
{
	(void)useFlag;
	if (!GraphicsSystem.Started || image == NULL)
		return -1;
	WaitWhileInactive(asyncFlag);
	if (alphaImage != NULL && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
		return -1;
	// This goes into the caller's setup, while the channel settings further down go into the local
	// copy.
	setup->CubeMap = image->CubeFaces == 6 ? 1 : 0;

	const ColorData &color = image->Color;
	int palette = 0, paletteBits = 0;
	// One byte per pixel together with 8-bit colour masks identifies a palette image. It stays one
	// only without a separate alpha image, and in software only if the palette carries no alpha.
	if (color.FormatKind == 0 && color.ChannelCount == 0 && color.BytesPerPixel == 1 && color.RMask == 0xFF0000 &&
	    color.GMask == 0xFF00 && color.BMask == 0xFF && (GraphicsSystem.HardwareRendering || color.AMask == 0) &&
	    alphaImage == NULL && setup->NoPaletteTextures == 0)
	{
		palette = 1;
		paletteBits = 8;
	}

	GraphSetupParams own = *setup;
	// An image described by channels dictates the texture's channels. They go to the render target
	// fields or to the plain ones, because Graph_SetupFormatDesc reads a different set for each.
	if (color.ChannelCount != 0 && color.BitsPerChannel != 0)
	{
		own.BitsPerChannel = color.BitsPerChannel;
		if (own.RenderTarget)
		{
			own.RenderTargetChannels = color.ChannelCount;
			own.RenderTargetFloat = color.FloatFlag;
		}
		else
		{
			own.ChannelCount = color.ChannelCount;
			own.FloatPixels = color.FloatFlag;
		}
	}
	// Channel images have alpha from four channels on; mask images have it when their alpha width
	// is not zero. A separate alpha image also forces an alpha channel.
	int imageAlpha = color.ChannelCount != 0 ? color.ChannelCount >= 4 : color.AWidth != 0;
	return Graph_CreateOrig(&own, graph, image->Width, image->Height, imageAlpha || alphaImage != NULL ? 1 : 0,
	                        palette, paletteBits, color.FormatKind, image->LevelCount != 0 ? image->LevelCount : -1,
	                        asyncFlag);
}

int Graph_TextureFormatIndexOf(const GraphFormatDesc *desc)
{
	int kind = desc->BlockKind, bits = desc->ColorBits, bpc = desc->BitsPerChannel;
	bool target = desc->RenderTarget != 0, floats = desc->FloatPixels != 0;
	// The tests run from most to least specific, so a block kind decides regardless of the other
	// fields. Kind 1 gives index 12.
	if (kind >= 1 && kind <= 11)
		return 11 + kind;
	if (desc->ChannelCount == 1 || desc->ChannelCount == 2)
	{
		// One or two channels: bits per channel decide, or the colour bits
		// over the channels.
		int two = desc->ChannelCount == 2 ? 1 : 0;
		// With no bits per channel given, the colour bits are shared out: 32 bits over two
		// channels is 16 each. For a plain integer texture the base is 31, so the result is 32,
		// the entry with two 16-bit channels.
		int64_t value = bpc != 0 ? bpc : bits >> two;
		int base = (target ? 41 : 27) + 4 * two;
		if (floats)
			return base + 2 + (value < 32 ? 0 : 1);
		return base + (value < 16 ? 0 : 1);
	}
	bool alpha = desc->AlphaChannel != 0, alphaTest = desc->AlphaTest != 0;
	if (bits == 4)
		return alpha ? 2 : alphaTest ? 4 : 0;
	if (bits == 8)
		return alpha ? 3 : alphaTest ? 5 : 1;
	// Without bits per channel, a total below 128 means 16-bit floats over four channels, so 64
	// gives index 25 and 128 gives 26.
	bool narrowFloat = bpc != 0 ? bpc < 32 : bits < 128;
	if (target)
	{
		if (floats)
			return narrowFloat ? 39 : 40;
		if (bpc > 8)
			return 38;
		if (alpha || alphaTest)
			return 37;
		return bits == 16 ? 35 : 36;
	}
	// Floats are tested before the channel width, because a 16-bit float format would also pass
	// the test for more than 8 bits.
	if (floats)
		return narrowFloat ? 25 : 26;
	if (bpc > 8)
		return 24;
	if (alpha)
		return bits == 16 ? 8 : 9;
	if (alphaTest)
		return bits == 16 ? 10 : 11;
	return bits == 16 ? 6 : 7;
}

const ColorData *Graph_GetTextureFormatColorData(int index)
{
	if (index < 0 || index >= ZQ_TEXTURE_FORMAT_COUNT)
		return NULL;
	// The record belongs to the shared table; callers must not free it.
	return &TextureFormats().Records[index];
}

const ColorData *GetTextureColorFormat(int alphaChannel, int alphaTest, int bits32, int renderTarget)
{
	GraphFormatDesc desc;
	// With the other fields zero, the lookup can reach just the plain indices 6 to 11 and the
	// target indices 35 to 37. Alpha with 16 bits gives 8.
	memset(&desc, 0, sizeof(desc));
	desc.AlphaChannel = (uint8_t)(alphaChannel != 0);
	desc.AlphaTest = (uint8_t)(alphaTest != 0);
	desc.ColorBits = (uint8_t)(bits32 ? 32 : 16);
	desc.RenderTarget = (uint8_t)(renderTarget != 0);
	return Graph_GetTextureFormatColorData(Graph_TextureFormatIndexOf(&desc));
}

int Graph_BuildTileDrawInfo(int32_t graph, int floatFlag, int asyncFlag)
{
	GraphRecord *record = PictureGraph(graph, asyncFlag);
	if (record == NULL)
		return -1;
	const GraphOrigRecord *orig = record->Orig;
	// A software graph has no tiles: its image becomes a view of the orig's image, limited to the
	// graph's rectangle.
	if (!orig->Format.Hardware)
		return MemImg_DeriveSubImage(&record->Draw.Image, &orig->Image, record->UseX, record->UseY, record->Width,
		                             record->Height) < 0
		           ? -1
		           : 0;

	float useX = floatFlag ? record->UseXF : (float)record->UseX;
	float useY = floatFlag ? record->UseYF : (float)record->UseY;
	float useWidth = floatFlag ? record->WidthF : (float)record->Width;
	float useHeight = floatFlag ? record->HeightF : (float)record->Height;
	// Matching tiles are collected first, so the final count is known and the record is enlarged
	// at most once, before entries are written.
	int marked[ZQ_GRAPH_TILE_MAX];
	int count = 0;
	for (int i = 0; i < orig->Hard.TileCount && i < ZQ_GRAPH_TILE_MAX; i++)
	{
		const GraphTextureTile &tile = orig->Hard.Tiles[i];
		// Used sizes are compared, not texture sizes, so padding beyond the picture does not count
		// as a match. The integer form adds in 64 bits to avoid overflow.
		bool meets = floatFlag ? Overlaps((float)tile.X, (float)tile.UsedWidth, useX, useWidth) &&
		                             Overlaps((float)tile.Y, (float)tile.UsedHeight, useY, useHeight)
		                       : (int64_t)tile.X < (int64_t)record->UseX + record->Width &&
		                             record->UseX < (int64_t)tile.X + tile.UsedWidth &&
		                             (int64_t)tile.Y < (int64_t)record->UseY + record->Height &&
		                             record->UseY < (int64_t)tile.Y + tile.UsedHeight;
		if (meets)
			marked[count++] = i;
	}
	if (count == 0)
	{
		Log_AddTextUtf16(L"テクスチャ描画情報の作成に失敗しました\n");
		return -1;
	}
	if (count > ZQ_GRAPH_TILE_DRAW_INLINE)
	{
		// The record already includes room for ZQ_GRAPH_TILE_DRAW_INLINE entries, so just the
		// excess is added. A record that was enlarged earlier is reused as it is.
		int needed = (int)(sizeof(GraphRecord) + sizeof(GraphTileDrawInfo) * (count - ZQ_GRAPH_TILE_DRAW_INLINE));
		if (record->Header.RecordSize < needed)
		{
			if (Handle_ResizeRecord(graph, needed) < 0)
			{
				Log_AddTextUtf16(L"画像描画情報格納用メモリの確保に失敗しました\n");
				return -1;
			}
			// The record may have moved.
			record = Graph_RecordFromHandle(graph, 1);
		}
	}
	record->Draw.Tiles.Count = count;
	GraphTileDrawInfo *entries = record->Draw.Tiles.Entries;
	// Height over width gives the anti-diagonal from the graph's lower left corner to its upper
	// right one.
	float slope = record->HeightF / record->WidthF;
	for (int k = 0; k < count; k++)
	{
		GraphTextureTile *tile = &orig->Hard.Tiles[marked[k]];
		AxisPiece px, py;
		if (floatFlag)
		{
			FloatAxis(tile->X, tile->UsedWidth, record->UseXF, record->WidthF, &px);
			FloatAxis(tile->Y, tile->UsedHeight, record->UseYF, record->HeightF, &py);
		}
		else
		{
			IntAxis(tile->X, tile->UsedWidth, record->UseX, record->Width, &px);
			IntAxis(tile->Y, tile->UsedHeight, record->UseY, record->Height, &py);
		}
		GraphTileDrawInfo &entry = entries[k];
		entry.GraphX = px.InGraph;
		entry.GraphY = py.InGraph;
		entry.GraphXF = px.InGraphF;
		entry.GraphYF = py.InGraphF;
		entry.TileX = px.InTile;
		entry.TileY = py.InTile;
		entry.TileXF = px.InTileF;
		entry.TileYF = py.InTileF;
		entry.Width = px.Length;
		entry.Height = py.Length;
		entry.WidthF = px.LengthF;
		entry.HeightF = py.LengthF;
		float textureWidth = (float)tile->TextureWidth, textureHeight = (float)tile->TextureHeight;
		for (int v = 0; v < 4; v++)
		{
			// Bit 0 of v selects the right edge and bit 1 the lower edge, so the order is upper
			// left, upper right, lower left, lower right.
			float right = (v & 1) ? px.LengthF : 0.0f, down = (v & 2) ? py.LengthF : 0.0f;
			GraphTileVertex &vertex = entry.Vertices[v];
			vertex.X = px.InGraphF + right;
			vertex.Y = py.InGraphF + down;
			// Divided by the full texture size, not the used part: 300 used texels in a 512
			// texture end at 0.586.
			vertex.U = (px.InTileF + right) / textureWidth;
			vertex.V = (py.InTileF + down) / textureHeight;
			// Marks vertices on or above the anti-diagonal. For a 100 by 50 graph in one tile, the
			// corner (100, 0) gives 0 <= 50 - 50 and is marked, while (100, 50) is not.
			entry.OnAntiDiagonal[v] = vertex.Y <= record->HeightF - vertex.X * slope ? 1 : 0;
		}
		// Points into the orig's tile array, so the entry is valid as long as those tiles are.
		entry.Tile = tile;
	}
	return 0;
}

int Graph_MipLevelSize(int width, int height, int level, int *outWidth, int *outHeight)
{
	// Uses the same halving as the level count in Graph_SetupFormatDesc, with each side stopping
	// at 1. Level 0 returns the size unchanged, and level 7 of 256 by 64 is 2 by 1.
	for (int i = 0; i < level; i++)
	{
		width = width / 2 < 1 ? 1 : width / 2;
		height = height / 2 < 1 ? 1 : height / 2;
	}
	if (outWidth != NULL)
		*outWidth = width;
	if (outHeight != NULL)
		*outHeight = height;
	return 0;
}

int IsGraphMultiSampleTarget(int32_t graph)
{
	const GraphRecord *record = PictureGraph(graph, 0);
	// A handle that does not resolve to a picture gives 0, the same answer as a graph without
	// multisampling.
	return record != NULL && record->Orig->Format.Hardware && record->Orig->Format.MultiSampleCount != 0 ? 1 : 0;
}

int GetGraphTextureExtent(int32_t graph, int *width, int *height)
{
	return ReportExtent(graph, true, width, height);
}
