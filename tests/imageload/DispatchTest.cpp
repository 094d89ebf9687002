// The loader dispatch: which loader takes a picture, WIC as the last
// resort, header-only loads, files read whole, the "_a" alpha companion,
// mirroring, transparent-colour keying and the DIB mode.

#include "LoadTestUtil.h"

#include <stdio.h>

#include <functional>

namespace
{

// A tiny GIF: every pixel a literal LZW code of 3 bits, with a clear code
// before each pair so that the code width never grows.
Bytes WriteGif(int width, int height, const std::vector<uint32_t> &palette4, const Bytes &indices)
{
	Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
	Put16(b, (uint32_t)width);
	Put16(b, (uint32_t)height);
	b.push_back(0x81);
	b.push_back(0);
	b.push_back(0);
	for (uint32_t c : palette4)
	{
		b.push_back((uint8_t)(c >> 16));
		b.push_back((uint8_t)(c >> 8));
		b.push_back((uint8_t)c);
	}
	b.push_back(0x2C);
	Put16(b, 0);
	Put16(b, 0);
	Put16(b, (uint32_t)width);
	Put16(b, (uint32_t)height);
	b.push_back(0);
	b.push_back(2);
	std::vector<int> codes;
	for (size_t i = 0; i < indices.size(); i++)
	{
		if (i % 2 == 0)
			codes.push_back(4);
		codes.push_back(indices[i]);
	}
	codes.push_back(5);
	Bytes packed;
	uint32_t bits = 0;
	int count = 0;
	for (int code : codes)
	{
		bits |= (uint32_t)code << count;
		count += 3;
		while (count >= 8)
		{
			packed.push_back((uint8_t)bits);
			bits >>= 8;
			count -= 8;
		}
	}
	if (count > 0)
		packed.push_back((uint8_t)bits);
	b.push_back((uint8_t)packed.size());
	Append(b, packed);
	b.push_back(0);
	b.push_back(0x3B);
	return b;
}

Bytes OneBitGreyPng()
{
	PngSpec spec;
	spec.Width = 3;
	spec.Height = 2;
	spec.ColorType = 0;
	spec.Depth = 1;
	spec.Raw = {0xA0, 0x40};
	return WritePng(spec);
}

Bytes Bmp24(int width, int height, std::function<uint32_t(int, int)> rgb)
{
	BmpSpec spec;
	spec.Width = width;
	spec.Height = -height;
	int pitch = BmpSourcePitch(width, 24);
	spec.Pixels.assign((size_t)pitch * height, 0);
	for (int y = 0; y < height; y++)
		for (int x = 0; x < width; x++)
			for (int k = 0; k < 3; k++)
				spec.Pixels[(size_t)y * pitch + x * 3 + k] = (uint8_t)(rgb(x, y) >> (8 * k));
	return WriteBmp(spec);
}

void WriteFile(const std::wstring &name, const Bytes &bytes)
{
	FILE *f = _wfopen(name.c_str(), L"wb");
	ASSERT_NE(f, nullptr);
	fwrite(bytes.data(), 1, bytes.size(), f);
	fclose(f);
}

class Dispatch : public WithImageModule
{
};

} // namespace

TEST_F(Dispatch, EachFormatGoesToItsLoaderAndWicComesLast)
{
	// A PNG reaches the own decoder: a 1-bit grey picture stays one byte a
	// pixel, where WIC would give 32 bits.
	Image image;
	ASSERT_EQ(LoadPicture(OneBitGreyPng(), image), 0);
	EXPECT_EQ(image->Color.BytesPerPixel, 1);
	EXPECT_EQ(image.Byte(0, 0), 1);

	// A GIF no built-in loader takes comes from WIC, its 8-bit indices as ARGB8.
	std::vector<uint32_t> palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
	Bytes gif = WriteGif(3, 2, palette, {0, 1, 2, 3, 2, 1});
	ASSERT_EQ(LoadPicture(gif, image), 0);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image->Pitch, 12);
	EXPECT_EQ(image.Get32(1, 0), 0xFFFF0000u);
	EXPECT_EQ(image.Get32(0, 1), 0xFF0000FFu);
	// Header only: no pixels, except from WIC, which decodes them anyway.
	ASSERT_EQ(LoadPicture(gif, image, 1), 0);
	EXPECT_NE(image->Pixels, nullptr);
	ASSERT_EQ(LoadPicture(OneBitGreyPng(), image, 1), 0);
	EXPECT_EQ(image->Pixels, nullptr);
	EXPECT_EQ(image->Width, 3);

	// Nothing takes random bytes; a null memory block fails at once.
	EXPECT_EQ(LoadPicture(RandomBytes(100, 4), image), -1);
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	EXPECT_EQ(Image_LoadToImageOrDib(&params, NULL, NULL, 10, 1, 0, 0, 0, image.get(), NULL, NULL), -1);
}

TEST_F(Dispatch, UserLoadersComeFirstAndEachLoaderGetsAClearedRecordAtZero)
{
	static int calls;
	calls = 0;
	// A loader that reads, scribbles on the record and refuses.
	ImageUserLoaderFunc scribbler = [](StreamSource *stream, BaseImageRecord *image) {
		calls++;
		uint8_t b[4];
		stream->Functions.Read(b, 1, 4, stream->Data);
		memset(image, 0x5A, sizeof(*image));
		return -1;
	};
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	params.UserLoaders[0] = scribbler;
	params.UserLoaders[1] = scribbler;
	params.UserLoaderCount = 2;
	Bytes bmp = Bmp24(2, 2, [](int x, int y) { return (uint32_t)(x * 100 + y); });
	MemorySource source(bmp);
	Image image;
	ASSERT_EQ(Image_LoadWithLoaders(&params, &source.Stream, image.get()), 0);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(image->LevelCount, 0);
	EXPECT_EQ(image->Color.Palette[0].Red, 0) << "cleared before the BMP loader";
	EXPECT_EQ(image.Argb(1, 1) & 0xFFFFFF, 101u);

	params.UserLoaders[1] = [](StreamSource *, BaseImageRecord *image) {
		calls++;
		image->Width = 77;
		return 0;
	};
	calls = 0;
	BaseImageRecord taken;
	ASSERT_EQ(Image_LoadWithLoaders(&params, &source.Stream, &taken), 0);
	EXPECT_EQ(calls, 2);
	EXPECT_EQ(taken.Width, 77);
}

TEST_F(Dispatch, FilesAreReadWholeAndTheAlphaCompanionFollows)
{
	CreateDirectoryW(L"a", NULL);
	Bytes main = Bmp24(3, 1, [](int x, int) { return (uint32_t)x * 0x102030; });
	Bytes alpha = Bmp24(3, 1, [](int x, int) { return (uint32_t)x * 0x404040; });
	WriteFile(L"a/b.c.png", main);
	WriteFile(L"a/b.c_a.png", alpha);
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	Image image, alphaImage;
	ASSERT_EQ(Image_LoadWithAlpha(&params, L"a/b.c.png", NULL, 0, 0, NULL, 0, 0, image.get(), alphaImage.get(), 0,
				  1),
		0);
	EXPECT_EQ(image.Get32(0, 0) & 0xFFFFFF, 0u);
	EXPECT_EQ(alphaImage.Row(0)[3], 0x40);
	Image_Release(image.get());
	Image_Release(alphaImage.get());
	EXPECT_EQ(Image_LoadWithAlpha(&params, L"a/b.c.png", NULL, 0, 0, NULL, 0, 0, image.get(), NULL, 0, 0), 1)
		<< "no alpha record";
	Image_Release(image.get());
	DeleteFileW(L"a/b.c_a.png");
	EXPECT_EQ(Image_LoadWithAlpha(&params, L"a/b.c.png", NULL, 0, 0, NULL, 0, 0, image.get(), alphaImage.get(), 0,
				  1),
		1)
		<< "the companion is missing";
	Image_Release(image.get());
	EXPECT_EQ(Image_LoadWithAlpha(&params, L"a/none.png", NULL, 0, 0, NULL, 0, 0, image.get(), alphaImage.get(), 0,
				  1),
		-1);
	// Kind 1 takes the alpha picture from memory; other kinds have none.
	EXPECT_EQ(Image_LoadWithAlpha(&params, NULL, main.data(), (uint32_t)main.size(), 1, alpha.data(),
				  (uint32_t)alpha.size(), 1, image.get(), alphaImage.get(), 0, 1),
		0);
	Image_Release(image.get());
	Image_Release(alphaImage.get());
	EXPECT_EQ(Image_LoadWithAlpha(&params, NULL, main.data(), (uint32_t)main.size(), 1, alpha.data(),
				  (uint32_t)alpha.size(), 2, image.get(), alphaImage.get(), 0, 1),
		1);
	DeleteFileW(L"a/b.c.png");
	RemoveDirectoryW(L"a");
}

TEST(AlphaFileName, DotPlacementAndBounds)
{
	struct Case
	{
		const wchar_t *Path;
		int Bytes;
		const wchar_t *Want;
	};
	const Case cases[] = {{L"Picture/title.png", 64, L"Picture/title_a.png"}, {L"a/b.c.png", 64, L"a/b.c_a.png"},
		{L"noext", 64, L"noext_a"}, {L"dir.old/pic", 64, L"dir_a.old/pic"}, {L"title.png", 14, L"title_"},
		{L"x\xD83D\xDE00.png", 12, L"x\xD83D\xDE00_a"}, {L"x\xD83D\xDE00.png", 6, L"x"}, {L".png", 64, L"_a.png"}};
	for (const Case &c : cases)
	{
		wchar_t out[40];
		wmemset(out, L'#', 40);
		Image_MakeAlphaFileName(c.Path, out, c.Bytes);
		EXPECT_EQ(std::wstring(out), std::wstring(c.Want)) << c.Bytes;
		if (c.Bytes < 80)
		{
			EXPECT_EQ(out[c.Bytes / 2], L'#') << "wrote past the buffer";
		}
	}
}

TEST_F(Dispatch, MirrorKeyingAndPremultiplying)
{
	auto rgb = [](int x, int y) { return x == 1 ? 0xFF00FFu : (uint32_t)(x * 0x111111 + y); };
	Bytes bmp = Bmp24(3, 2, rgb);
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	Image image;
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 0, 1, 0, image.get(), NULL,
				  NULL),
		0);
	EXPECT_EQ(image.Argb(0, 1) & 0xFFFFFF, rgb(2, 1)) << "mirrored";

	// Keying: a picture without alpha becomes ARGB8; the transparent colour
	// becomes 0, everything else is opaque.
	Image_SetTransparentColorMode(1);
	Image_SetTransparentColor(0xFF00FF);
	Image_InitLoadParams(&params, 0);
	Image_SetTransparentColorMode(0);
	Image_SetTransparentColor(0);
	params.Premultiply = 1;
	Image_Release(image.get());
	ASSERT_EQ(LoadPicture(bmp, image), 0) << "the settings alone leave it off";
	EXPECT_EQ(image->Color.BytesPerPixel, 3);
	Image_Release(image.get());
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 0, 0, 0, image.get(), NULL,
				  NULL),
		0);
	EXPECT_EQ(image->Color.AMask, 0xFF000000u);
	EXPECT_EQ(image.Get32(1, 0), 0u);
	EXPECT_EQ(image.Get32(2, 1), 0xFF000000u | rgb(2, 1));
	// With an alpha picture following, or with alpha of its own, the
	// picture is premultiplied instead.
	Image_Release(image.get());
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 0, 0, 1, image.get(), NULL,
				  NULL),
		0);
	EXPECT_EQ(image->Color.BytesPerPixel, 3);
	Bytes rgba = WriteRawBgra(0x08080808, 1, 1, {200, 100, 50, 128});
	Image_Release(image.get());
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, rgba.data(), (uint32_t)rgba.size(), 1, 0, 0, 0, image.get(), NULL,
				  NULL),
		0);
	EXPECT_EQ(image.Get32(0, 0), Color_PackArgb8(50 * 128 / 255, 100 * 128 / 255, 200 * 128 / 255, 128));
}

TEST_F(Dispatch, DibModeHandsOutAHeaderAndBits)
{
	ImageLoadParams params;
	Image_InitLoadParams(&params, 0);
	// A 24-bit picture of width 4 keeps its own pixels as the bits.
	Bytes bmp = Bmp24(4, 2, [](int x, int y) { return (uint32_t)(x << 16 | y); });
	BITMAPINFO *info = NULL;
	void *bits = NULL;
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 1, 0, 0, NULL, &info, &bits),
		0);
	EXPECT_EQ(info->bmiHeader.biBitCount, 24);
	EXPECT_EQ(info->bmiHeader.biHeight, -2);
	EXPECT_EQ(((uint8_t *)bits)[12 + 3 * 3 + 2], 3);
	EXPECT_EQ(((uint8_t *)bits)[12], 1);
	Mem_Free(info);
	Mem_Free(bits);

	// A palette picture keeps 8 bits and its palette.
	BmpSpec spec;
	spec.Width = 3;
	spec.Height = 1;
	spec.BitCount = 8;
	spec.Palette = std::vector<uint32_t>(256, 0x123456);
	spec.Pixels = {7, 8, 9, 0};
	bmp = WriteBmp(spec);
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 1, 0, 0, NULL, &info, &bits),
		0);
	EXPECT_EQ(info->bmiHeader.biBitCount, 8);
	EXPECT_EQ(info->bmiColors[200].rgbRed, 0x12);
	EXPECT_EQ(((uint8_t *)bits)[2], 9);
	Mem_Free(info);
	Mem_Free(bits);
	EXPECT_EQ(Mem_Check(), 0);

	// Header only, the record takes size and format and no DIB is made;
	// without a record, the pixels WIC decodes anyway are let go.
	Image_InitLoadParams(&params, 1);
	Bytes gif = WriteGif(3, 2, {0, 0xFF, 0xFF00, 0xFF0000}, {0, 1, 2, 3, 2, 1});
	Image image;
	info = NULL;
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, bmp.data(), (uint32_t)bmp.size(), 1, 1, 0, 0, image.get(), &info,
				  &bits),
		0);
	EXPECT_EQ(image->Width, 3);
	EXPECT_EQ(image->Color.BitsPerPixel, 8);
	EXPECT_EQ(info, nullptr);
	int32_t blocks = Mem_GetAllocCount();
	ASSERT_EQ(Image_LoadToImageOrDib(&params, NULL, gif.data(), (uint32_t)gif.size(), 1, 1, 0, 0, NULL, &info, &bits),
		0);
	EXPECT_EQ(Mem_GetAllocCount(), blocks);
}
