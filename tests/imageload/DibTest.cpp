// Conversions between base images and DIBs, GDI DIB sections made from
// them, and soft-image handles.

#include "LoadTestUtil.h"

namespace
{

// A DIB header with room for masks or a palette.
struct Dib
{
	union
	{
		BITMAPINFO Info;
		uint8_t Room[40 + 1024];
	};
	Bytes Bits;

	Dib(int width, int height, int bitCount, uint32_t compression = BI_RGB)
	{
		memset(Room, 0, sizeof(Room));
		Info.bmiHeader.biSize = 40;
		Info.bmiHeader.biWidth = width;
		Info.bmiHeader.biHeight = height;
		Info.bmiHeader.biPlanes = 1;
		Info.bmiHeader.biBitCount = (WORD)bitCount;
		Info.bmiHeader.biCompression = compression;
		int rows = height < 0 ? -height : height;
		Bits.assign((size_t)((width * bitCount / 8 + 3) / 4 * 4) * rows, 0);
	}
	uint32_t *Masks()
	{
		return (uint32_t *)(Room + 40);
	}
	RGBQUAD *Colors()
	{
		return (RGBQUAD *)(Room + 40);
	}
	uint8_t *Pixel(int x, int fileRow)
	{
		int pitch = (Info.bmiHeader.biWidth * Info.bmiHeader.biBitCount / 8 + 3) / 4 * 4;
		return Bits.data() + fileRow * pitch + x * Info.bmiHeader.biBitCount / 8;
	}
};

// The 24-bit pixels of a DIB section, top row first, as 0xRRGGBB.
std::vector<uint32_t> SectionPixels(HBITMAP section, int *bitCount)
{
	DIBSECTION ds;
	EXPECT_EQ(GetObjectW(section, sizeof(ds), &ds), (int)sizeof(ds));
	*bitCount = ds.dsBm.bmBitsPixel;
	std::vector<uint32_t> pixels;
	for (int y = 0; y < ds.dsBm.bmHeight; y++)
		for (int x = 0; x < ds.dsBm.bmWidth; x++)
		{
			const uint8_t *p = (const uint8_t *)ds.dsBm.bmBits + y * ds.dsBm.bmWidthBytes + x * ds.dsBm.bmBitsPixel / 8;
			pixels.push_back(ds.dsBm.bmBitsPixel == 16 ? (uint32_t)(p[0] | p[1] << 8)
													   : (uint32_t)(p[0] | p[1] << 8 | p[2] << 16));
		}
	return pixels;
}

// A 3 x 2 24-bit DIB whose pixel (x, y) from the top is 0x10 * x + y in
// red and x + 0x40 * y in blue.
Dib Sample24(bool topDown)
{
	Dib dib(3, topDown ? -2 : 2, 24);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 3; x++)
		{
			uint8_t *p = dib.Pixel(x, topDown ? y : 1 - y);
			p[0] = (uint8_t)(x + 0x40 * y);
			p[2] = (uint8_t)(0x10 * x + y);
		}
	return dib;
}

uint32_t SampleColor(int x, int y)
{
	return (uint32_t)(0x10 * x + y) << 16 | (uint32_t)(x + 0x40 * y);
}

} // namespace

TEST(DibConversion, CreateFromDibDirectAndThroughGdi)
{
	// A top-down 24-bit DIB of width 3: pitch 12, R mask 0xFF0000, the
	// record pointing at the caller's bits.
	Dib dib = Sample24(true);
	BaseImageRecord view;
	ASSERT_EQ(Image_CreateFromDib(&dib.Info, dib.Bits.data(), &view, 0), 0);
	EXPECT_EQ(view.Pitch, 12);
	EXPECT_EQ(view.Color.RMask, 0xFF0000u);
	EXPECT_EQ(view.Pixels, dib.Bits.data());
	Image copy;
	ASSERT_EQ(Image_CreateFromDib(&dib.Info, dib.Bits.data(), copy.get(), 1), 1);
	EXPECT_NE(copy->Pixels, dib.Bits.data());
	EXPECT_EQ(copy.Argb(2, 1) & 0xFFFFFF, SampleColor(2, 1));
	Image_Release(copy.get());

	// Bit fields and 16-bit BI_RGB stay as they are.
	Dib fields(2, -1, 16, BI_BITFIELDS);
	fields.Masks()[0] = 0xF800, fields.Masks()[1] = 0x7E0, fields.Masks()[2] = 0x1F;
	ASSERT_EQ(Image_CreateFromDib(&fields.Info, fields.Bits.data(), copy.get(), 0), 0);
	EXPECT_EQ(copy->Color.GShift, 5);
	EXPECT_EQ(copy->Color.GWidth, 6);
	EXPECT_EQ(copy->Color.XMask, 0u);
	copy->Pixels = NULL;
	Dib rgb16(2, -1, 16);
	ASSERT_EQ(Image_CreateFromDib(&rgb16.Info, rgb16.Bits.data(), copy.get(), 0), 0);
	EXPECT_EQ(copy->Color.RMask, 0x7C00u);
	EXPECT_EQ(copy->Color.XMask, 0x8000u);
	copy->Pixels = NULL;
	Dib rgb32(2, -1, 32);
	EXPECT_EQ(Image_CreateFromDib(&rgb32.Info, rgb32.Bits.data(), copy.get(), 0), -1) << "top-down 32-bit BI_RGB";

	// A bottom-up 8-bit DIB goes through GDI and comes back as 24-bit RGB.
	Dib pal(3, 2, 8);
	pal.Colors()[5] = {0x33, 0x22, 0x11, 0};
	pal.Colors()[6] = {0x66, 0x55, 0x44, 0};
	*pal.Pixel(2, 0) = 5; // the bottom row
	*pal.Pixel(0, 1) = 6;
	ASSERT_EQ(Image_CreateFromDib(&pal.Info, pal.Bits.data(), copy.get(), 0), 1);
	EXPECT_EQ(copy->Color.BytesPerPixel, 3);
	EXPECT_EQ(copy->Height, 2);
	EXPECT_EQ(copy.Argb(0, 0) & 0xFFFFFF, 0x445566u);
	EXPECT_EQ(copy.Argb(2, 1) & 0xFFFFFF, 0x112233u);
}

TEST(DibConversion, ConvertToDibAndBack)
{
	// 24-bit of width 4 (pitch 12): its own pixels, unless a copy is asked for.
	Image image;
	memset(image.get(), 0, sizeof(BaseImageRecord));
	Color_DefineRgb24(&image->Color);
	image->Width = 4;
	image->Height = 2;
	image->Pitch = 12;
	image->Pixels = Mem_Allocate(24, __FILE__, __LINE__);
	Bytes pixels = RandomBytes(24, 9);
	memcpy(image->Pixels, pixels.data(), 24);
	Dib dib(1, 1, 24);
	void *bits = NULL;
	ASSERT_EQ(Image_ConvertToDib(image.get(), &dib.Info, &bits, 0, 0), 0);
	EXPECT_EQ(bits, image->Pixels);
	EXPECT_EQ(dib.Info.bmiHeader.biHeight, -2);
	EXPECT_EQ(dib.Info.bmiHeader.biBitCount, 24);
	ASSERT_EQ(Image_ConvertToDib(image.get(), &dib.Info, &bits, 1, 0), 1);
	EXPECT_EQ(memcmp(bits, pixels.data(), 24), 0);
	Mem_Free(bits);

	// ARGB8 becomes a new 24-bit block; back again through Image_CreateFromDib.
	Image argb;
	ASSERT_EQ(Image_CreateArgb8(3, 2, argb.get()), 0);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 3; x++)
			Image_WritePixelRgba(argb.get(), x, y, x * 80, y * 90, 255 - x, 7);
	ASSERT_EQ(Image_ConvertToDib(argb.get(), &dib.Info, &bits, 0, 0), 1);
	Image back;
	ASSERT_EQ(Image_CreateFromDib(&dib.Info, bits, back.get(), 1), 1);
	Mem_Free(bits);
	for (int y = 0; y < 2; y++)
		for (int x = 0; x < 3; x++)
			EXPECT_EQ(back.Argb(x, y), argb.Argb(x, y) | 0xFF000000u) << x << "," << y;

	// A palette image keeps 8 bits and its palette; rows are repacked to
	// the DIB pitch when the pitches differ.
	Image pal;
	ASSERT_EQ(Image_CreatePal8(5, 2, pal.get(), 0), 0);
	pal->Pitch = 8;
	memset(pal->Pixels, 3, 16);
	ASSERT_EQ(Image_ConvertToDib(pal.get(), &dib.Info, &bits, 0, 0), 0);
	EXPECT_EQ(dib.Info.bmiHeader.biBitCount, 8);
	EXPECT_EQ(memcmp(dib.Info.bmiColors, pal->Color.Palette, 1024), 0);
	pal->Width = 3; // DIB pitch 4
	ASSERT_EQ(Image_ConvertToDib(pal.get(), &dib.Info, &bits, 0, 0), 1);
	EXPECT_EQ(((uint8_t *)bits)[4], 3);
	Mem_Free(bits);
	ASSERT_EQ(Image_ConvertToDib(pal.get(), &dib.Info, &bits, 0, 1), 1) << "forced to 24 bits";
	EXPECT_EQ(dib.Info.bmiHeader.biBitCount, 24);
	Mem_Free(bits);
}

TEST(DibConversion, DibSectionsTargetsAndMirroring)
{
	for (bool topDown : {true, false})
	{
		Dib dib = Sample24(topDown);
		int bitCount;
		HBITMAP section = CreateDIBGraph(&dib.Info, dib.Bits.data(), 0, NULL);
		ASSERT_NE(section, nullptr);
		std::vector<uint32_t> plain = SectionPixels(section, &bitCount);
		EXPECT_EQ(bitCount, 24);
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(plain[i], SampleColor(i % 3, i / 3)) << topDown << " " << i;
		DeleteObject(section);

		section = CreateDIBGraph(&dib.Info, dib.Bits.data(), 1, NULL);
		ASSERT_NE(section, nullptr);
		std::vector<uint32_t> mirrored = SectionPixels(section, &bitCount);
		for (int i = 0; i < 6; i++)
			EXPECT_EQ(mirrored[i], SampleColor(2 - i % 3, i / 3)) << "mirrored " << topDown << " " << i;
		DeleteObject(section);
	}

	// A 32-bit target with a 24-bit source makes a 24-bit section and turns
	// the target into the 24-bit layout; a 16-bit target gives bit fields.
	Dib dib = Sample24(true);
	ColorData target;
	Color_DefineXrgb8(&target);
	int bitCount;
	HBITMAP section = CreateDIBGraph(&dib.Info, dib.Bits.data(), 0, &target);
	ASSERT_NE(section, nullptr);
	SectionPixels(section, &bitCount);
	EXPECT_EQ(bitCount, 24);
	EXPECT_EQ(target.BitsPerPixel, 24);
	EXPECT_EQ(target.BytesPerPixel, 3);
	DeleteObject(section);
	Color_DefineR5G6B5(&target);
	section = CreateDIBGraph(&dib.Info, dib.Bits.data(), 0, &target);
	ASSERT_NE(section, nullptr);
	std::vector<uint32_t> p565 = SectionPixels(section, &bitCount);
	EXPECT_EQ(bitCount, 16);
	EXPECT_EQ(p565[4], (uint32_t)(0x11 >> 3 << 11 | 0x41 >> 3));
	DeleteObject(section);
}

TEST(DibConversion, DibSectionsCopyOnlyTheColoursTheHeaderHolds)
{
	// An 8-bit DIB whose table has two entries (its used-colour count),
	// ending where the memory ends: the section takes those two entries
	// and reads nothing after them.
	const size_t headerBytes = 40 + 2 * 4;
	GuardedBuffer header(headerBytes);
	BITMAPINFO *info = (BITMAPINFO *)header.Data();
	info->bmiHeader.biSize = 40;
	info->bmiHeader.biWidth = 2;
	info->bmiHeader.biHeight = -1;
	info->bmiHeader.biPlanes = 1;
	info->bmiHeader.biBitCount = 8;
	info->bmiHeader.biCompression = BI_RGB;
	info->bmiHeader.biClrUsed = 2;
	info->bmiColors[0] = {0x30, 0x20, 0x10, 0};
	info->bmiColors[1] = {0x60, 0x50, 0x40, 0};
	const uint8_t bits[4] = {1, 0, 0, 0};
	HBITMAP section = CreateDIBGraph(info, bits, 0, NULL);
	ASSERT_NE(section, nullptr);
	int bitCount;
	std::vector<uint32_t> indices = SectionPixels(section, &bitCount);
	EXPECT_EQ(bitCount, 8);
	EXPECT_EQ(indices[0] & 0xFF, 1u);
	HDC dc = CreateCompatibleDC(NULL);
	HGDIOBJ old = SelectObject(dc, section);
	RGBQUAD table[3] = {};
	EXPECT_EQ(GetDIBColorTable(dc, 0, 3, table), 3u);
	SelectObject(dc, old);
	DeleteDC(dc);
	EXPECT_EQ(table[0].rgbRed, 0x10);
	EXPECT_EQ(table[1].rgbRed, 0x40);
	EXPECT_EQ(table[1].rgbBlue, 0x60);
	EXPECT_EQ(table[2].rgbRed, 0) << "entries the header does not hold stay 0";
	DeleteObject(section);
}

TEST(DibConversion, LoadAsDib)
{
	BmpSpec spec;
	spec.Width = 2;
	spec.Height = 1;
	spec.Pixels = {1, 2, 3, 4, 5, 6, 0, 0};
	Bytes bmp = WriteBmp(spec);
	HBITMAP section = Image_LoadAsDib(NULL, bmp.data(), (uint32_t)bmp.size(), 1, 1, NULL);
	ASSERT_NE(section, nullptr);
	int bitCount;
	std::vector<uint32_t> pixels = SectionPixels(section, &bitCount);
	EXPECT_EQ(pixels[0], 0x060504u) << "mirrored";
	DeleteObject(section);
	EXPECT_EQ(Image_LoadFileAsDib(L"no such picture.bmp", 0, NULL), nullptr);
	EXPECT_EQ(Mem_Check(), 0);
}

TEST(SoftImages, StartEndAndDeletion)
{
	EXPECT_EQ(SoftImage_TerminateSystem(), -1) << "an end without a start";
	EXPECT_EQ(SoftImage_DeleteAll(), -1) << "no type yet";
	ASSERT_EQ(SoftImage_InitializeSystem(), 0);
	EXPECT_EQ(SoftImage_InitializeSystem(), -1);
	EXPECT_EQ(SoftImage_DeleteAll(), 0);

	// Deleting a handle releases its image.
	int32_t handle = Handle_Allocate(ZQ_HANDLETYPE_SOFTIMAGE, 0, -1);
	ASSERT_GE(handle, 0);
	SoftImageRecord *record = (SoftImageRecord *)Handle_Lookup(handle);
	ASSERT_NE(record, nullptr);
	ASSERT_EQ(Image_CreateArgb8(16, 16, &record->Image), 0);
	int32_t blocks = Mem_GetAllocCount();
	EXPECT_EQ(SoftImage_ReleaseRecord(&record->Header), 0);
	EXPECT_EQ(Mem_GetAllocCount(), blocks - 1);
	EXPECT_EQ(record->Image.Pixels, nullptr);
	EXPECT_EQ(record->Image.Width, 0);
	ASSERT_EQ(Image_CreateArgb8(16, 16, &record->Image), 0);
	Handle_Allocate(ZQ_HANDLETYPE_SOFTIMAGE, 0, -1);
	EXPECT_EQ(SoftImage_DeleteAll(), 0);
	EXPECT_EQ(Handle_Lookup(handle), nullptr);
	ASSERT_EQ(SoftImage_TerminateSystem(), 0);
	EXPECT_EQ(SoftImage_TerminateSystem(), -1);

	// A registration that fails fails the start.
	ASSERT_EQ(Handle_RegisterType(ZQ_HANDLETYPE_SOFTIMAGE, sizeof(HandleHeader), 4, NULL, NULL, NULL, L"Other"), 0);
	EXPECT_EQ(SoftImage_InitializeSystem(), -1);
	EXPECT_EQ(SoftImage_TerminateSystem(), -1) << "the failed start left nothing to end";
	Handle_UnregisterType(ZQ_HANDLETYPE_SOFTIMAGE);
	ASSERT_EQ(SoftImage_InitializeSystem(), 0);
	ASSERT_EQ(SoftImage_TerminateSystem(), 0);
}
