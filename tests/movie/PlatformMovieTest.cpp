// Movies that are not Ogg Theora, through Wine's Media Foundation and, when
// Media Foundation cannot start, through a DirectShow graph with the
// library's renderer filter: the test pattern as Motion JPEG in AVI. A
// movie inside an archive plays from a temporary copy of it.

#include "MovieTestUtil.h"

#include "../file/FileTestSupport.h"
#include "ArchiveWriter.h"

#include "ZqMovie.h"
#include "ZqMovieWin.h"
#include "ZqSystemWin.h"
#include "ZqTestLog.h"
#include "ZqTestWait.h"
#include "ZqUseCStrmBaseFilter.h"
#include "ZqWinAPI.h"

#include <objbase.h>

namespace
{

// MFStartup that fails, as on a system without Media Foundation.
bool StartupFails = false;
int StartupCalls = 0;

HRESULT WINAPI FailingStartup(ULONG, DWORD)
{
	StartupCalls++;
	return E_FAIL;
}

// The files Media Foundation was asked to read, and whether each was there
// when it was asked.
struct ReaderRequest
{
	std::wstring Path;
	bool Existed;
};
std::vector<ReaderRequest> ReaderRequests;
HRESULT(WINAPI *RealCreateReader)(LPCWSTR, IMFAttributes *, IMFSourceReader **) = NULL;

HRESULT WINAPI RecordingCreateReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader)
{
	ReaderRequests.push_back({url, FileExists(url)});
	return RealCreateReader(url, attributes, reader);
}

// The filter graphs DirectShow was asked to make.
int FilterGraphRequests = 0;
HRESULT(WINAPI *RealCoCreateInstance)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID *) = NULL;

HRESULT WINAPI RecordingCoCreateInstance(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID interfaceId,
                                         LPVOID *object)
{
	FilterGraphRequests += IsEqualCLSID(id, CLSID_FilterGraph);
	return RealCoCreateInstance(id, outer, context, interfaceId, object);
}

HMODULE LoadSystemDll(const char *name)
{
	return LoadLibraryA(name);
}

FARPROC Lookup(HMODULE module, const char *name)
{
	if (StartupFails && strcmp(name, "MFStartup") == 0)
		return (FARPROC)(void *)FailingStartup;
	FARPROC found = GetProcAddress(module, name);
	if (found != NULL && strcmp(name, "MFCreateSourceReaderFromURL") == 0)
	{
		RealCreateReader = (decltype(RealCreateReader))(void *)found;
		return (FARPROC)(void *)RecordingCreateReader;
	}
	if (found != NULL && strcmp(name, "CoCreateInstance") == 0)
	{
		RealCoCreateInstance = (decltype(RealCoCreateInstance))(void *)found;
		return (FARPROC)(void *)RecordingCoCreateInstance;
	}
	return found;
}

void FreeSystemDll(HMODULE module)
{
	FreeLibrary(module);
}

const SystemApiLoader TestLoader = {LoadSystemDll, Lookup, FreeSystemDll};

void Rebind(bool startupFails)
{
	StartupFails = startupFails;
	UnbindSystemApis();
	SystemApi_SetLoader(&TestLoader);
	EnsureSystemApisBound();
}

class PlatformMovies : public testing::Test
{
protected:
	void SetUp() override
	{
		CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
		Rebind(false);
		ASSERT_EQ(Movie_InitializeSystem(), 0);
	}
	void TearDown() override
	{
		EXPECT_EQ(Movie_TerminateSystem(), 0);
		EXPECT_EQ(Movie_IsMediaFoundationStarted(), 0);
		StartupFails = false;
		UnbindSystemApis();
		SystemApi_SetLoader(nullptr);
		EnsureSystemApisBound();
		CoUninitialize();
	}
};

void StartPlaying(MovieRecord *record, int playType)
{
	record->IsPlaying = 1;
	record->PlayType = playType;
	ASSERT_EQ(Movie_ResumeAll(), 0);
	ASSERT_EQ(record->IsHalted, 0);
}

// MJPEG of the pattern: the bars within this of their colours.
const int Tolerance = 16;

TEST_F(PlatformMovies, MediaFoundationPlaysThePattern)
{
	int width = 0, height = 0;
	int32_t movie = Movie_OpenHandle(1, NULL, L"pattern.avi", NULL, 0, &width, &height, 0, 0, 0);
	ASSERT_GE(movie, 0);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	ASSERT_NE(record->MfReader, nullptr) << "opened through Media Foundation";
	EXPECT_EQ(Movie_IsMediaFoundationStarted(), 1);
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 240);
	EXPECT_EQ(record->IsTheora, 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(record->MfFrameCount, 30);
	EXPECT_EQ(record->FrameTime, 333333);
	EXPECT_EQ(record->CurrentImage, &record->FrameImage);
	EXPECT_LE(PatternBarError(record->CurrentImage, 320, 240), Tolerance);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 0);

	// Played by the clock: frame 10 is due a third of a second in.
	StartPlaying(record, 1);
	record->MfPlayTimeUs = 10 * 1000000LL / 30 + 1000;
	record->MfClockUs = (int64_t)System_GetTimeUs();
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	int frame = record->MfCurrentFrame;
	EXPECT_GE(frame, 10);
	EXPECT_LE(frame, 14);
	EXPECT_EQ(record->NewFrame, 1);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), frame);
	EXPECT_LE(PatternBarError(record->CurrentImage, 320, 240), Tolerance);

	// Back to an earlier frame by a seek.
	ASSERT_EQ(Movie_SeekFramePlatform(record, 3), 0);
	ASSERT_EQ(ReadMovieFrameMediaFoundation(record, 1, 0, 0), 0);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 3);
	EXPECT_EQ(Movie_SeekFramePlatform(record, 30), -1) << "past the end";

	// Past the end: the last frame, then the movie halts.
	record->MfPlayTimeUs = 5000000;
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(record->MfCurrentFrame, 29);
	EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 29);
	ASSERT_EQ(Movie_UpdateFrame(movie, 0), 0);
	EXPECT_EQ(record->IsPlaying, 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
}

struct Delivered
{
	int Calls = 0;
	int LastFrame = -1;
	int BarError = 0;
};
Delivered Frames;

int TakeFrame(MovieRecord *movie, int32_t)
{
	Frames.Calls++;
	const BaseImageRecord *image = movie->CurrentImage;
	if (image != NULL && image->Pixels != NULL && image->Color.BitsPerPixel == 32)
	{
		Frames.LastFrame = PatternFrameNumber(image, image->Width, image->Height);
		int error = PatternBarError(image, image->Width, image->Height);
		Frames.BarError = error > Frames.BarError ? error : Frames.BarError;
	}
	return 0;
}

TEST_F(PlatformMovies, DirectShowPlaysWhenMediaFoundationCannotStart)
{
	Rebind(true);
	StartupCalls = 0;
	int width = 0, height = 0;
	int32_t movie = Movie_OpenHandle(1, NULL, L"pattern.avi", NULL, 0, &width, &height, 0, 0, 0);
	ASSERT_GE(movie, 0);
	EXPECT_EQ(StartupCalls, 1);
	EXPECT_EQ(Movie_IsMediaFoundationStarted(), 0) << "a failed start is not taken for one";
	MovieRecord *record = Movie_GetHandleRecord(movie);
	ASSERT_EQ(record->MfReader, nullptr);
	ASSERT_NE(record->GraphBuilder, nullptr) << "opened through DirectShow";
	ASSERT_NE(record->RendererFilter, nullptr);
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 240);
	EXPECT_EQ(record->StopTime, 10000000);
	// Wine's AVI splitter counts no frames (no frame time format): the
	// frame time is the default one.
	EXPECT_EQ(record->FrameTime, 166666);

	// A second open tries the start again.
	int32_t second = Movie_OpenHandle(1, NULL, L"pattern.avi", NULL, 0, NULL, NULL, 0, 0, 0);
	EXPECT_GE(second, 0);
	EXPECT_EQ(StartupCalls, 2);
	Movie_DeleteHandle(second);

	// The graph runs: frames arrive in order, and at the stop position the
	// movie halts.
	Frames = Delivered();
	ASSERT_EQ(Movie_SetUpdateCallback(movie, TakeFrame, 0), 0);
	StartPlaying(record, 1);
	int highest = -1;
	bool inOrder = true;
	TestPollFor(60, [&] {
		Movie_UpdateFrame(movie, 0);
		inOrder = inOrder && Frames.LastFrame >= highest;
		highest = Frames.LastFrame > highest ? Frames.LastFrame : highest;
		return record->IsPlaying == 0;
	});
	EXPECT_EQ(record->IsPlaying, 0);
	EXPECT_EQ(record->IsHalted, 1);
	EXPECT_TRUE(inOrder);
	EXPECT_GT(Frames.Calls, 0);
	EXPECT_GE(highest, 20) << "the frames up to near the end were shown";
	EXPECT_LE(Frames.BarError, Tolerance);
	EXPECT_EQ(record->FrameImage.Width, 320);
	EXPECT_EQ(record->FrameImage.Height, 240);
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
}

// The renderer's media-type checks, on types made here.
TEST(MovieRenderer, ChecksMediaTypes)
{
	HRESULT created = E_FAIL;
	Zq_CMovieRender *renderer = MovieRender_Create(NULL, &created);
	ASSERT_NE(renderer, nullptr);
	EXPECT_EQ(created, S_OK);
	VIDEOINFOHEADER info = {};
	info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
	info.bmiHeader.biWidth = 4;
	info.bmiHeader.biHeight = 2;
	AM_MEDIA_TYPE type = {};
	type.majortype = MEDIATYPE_Video;
	type.subtype = MEDIASUBTYPE_RGB24;
	type.formattype = FORMAT_VideoInfo;
	type.cbFormat = sizeof(info);
	type.pbFormat = (BYTE *)&info;
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, NULL), E_POINTER);
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, &type), S_OK);
	AM_MEDIA_TYPE other = type;
	other.formattype = FORMAT_VideoInfo2;
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, &other), E_INVALIDARG);
	other = type;
	other.majortype = MEDIATYPE_Audio;
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, &other), E_FAIL);
	other = type;
	other.subtype = MEDIASUBTYPE_RGB4;
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, &other), E_FAIL);
	other = type;
	other.cbFormat = 8;
	EXPECT_EQ(MovieRender_CheckMediaType(renderer, &other), E_FAIL) << "a format block too short";

	// A bottom-up RGB24 type: pitch rounded to 4 bytes, rows kept upright.
	ASSERT_EQ(MovieRender_SetMediaType(renderer, &type), S_OK);
	MovieRenderState *state = MovieRender_Lock(renderer);
	EXPECT_EQ(state->SampleFormat, ZQ_MOVIERENDER_RGB24);
	EXPECT_EQ(state->Pitch, 12);
	EXPECT_EQ(state->BottomUp, 1);
	EXPECT_NE(state->FrameBuffer, nullptr);
	MovieRender_Unlock(renderer);
	EXPECT_EQ(MovieRender_DoRenderSample(renderer, NULL), E_POINTER);
	MovieRender_Release(renderer);
}

// Temporary files go to a folder of their own while it lives; an archive
// "pack.ZQA" with the given members lies in another.
class TemporaryCopies
{
public:
	explicit TemporaryCopies(const std::vector<ArchiveWriterMember> &members)
	{
		Archives.Write(L"pack.ZQA", WriteArchive(members, ArchiveWriterOptions()));
		for (const wchar_t *name : {L"TMP", L"TEMP"})
		{
			wchar_t old[MAX_PATH] = {};
			GetEnvironmentVariableW(name, old, MAX_PATH);
			Saved.push_back({name, old});
			SetEnvironmentVariableW(name, Temp.Path.c_str());
		}
		File_SetAccessTable(NULL);
		ReaderRequests.clear();
	}
	~TemporaryCopies()
	{
		Archive_Terminate();
		for (const auto &saved : Saved)
			SetEnvironmentVariableW(saved.first.c_str(), saved.second.c_str());
	}
	std::wstring Member(const wchar_t *name) const
	{
		return Archives / (std::wstring(L"pack\\") + name);
	}
	// The files now in the temporary folder.
	int TempFiles() const
	{
		int count = 0;
		WIN32_FIND_DATAW data;
		HANDLE find = FindFirstFileW((Temp / L"*").c_str(), &data);
		for (bool more = find != INVALID_HANDLE_VALUE; more; more = FindNextFileW(find, &data))
			count += (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
		if (find != INVALID_HANDLE_VALUE)
			FindClose(find);
		return count;
	}
	bool InTemp(const std::wstring &path) const
	{
		return _wcsnicmp(path.c_str(), Temp.Path.c_str(), Temp.Path.size()) == 0;
	}

	TempFolder Archives;
	TempFolder Temp;

private:
	std::vector<std::pair<std::wstring, std::wstring>> Saved;
};

ArchiveWriterMember MovieMember(const char *path, const Bytes &data)
{
	ArchiveWriterMember member;
	member.Path = path;
	member.Data = data;
	return member;
}

TEST_F(PlatformMovies, AnArchivedMoviePlaysFromACopyDeletedWithItsHandle)
{
	Bytes avi = ReadMovieFile("pattern.avi");
	ASSERT_FALSE(avi.empty());
	TemporaryCopies copies({MovieMember("clip.avi", avi)});
	int width = 0, height = 0;
	int32_t movie = Movie_OpenHandle(1, NULL, copies.Member(L"clip.avi").c_str(), NULL, 0, &width, &height, 0, 0, 0);
	ASSERT_GE(movie, 0);
	EXPECT_EQ(width, 320);
	EXPECT_EQ(height, 240);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	ASSERT_EQ(record->TempFileMade, 1);
	std::wstring copy = record->FilePath;
	EXPECT_TRUE(copies.InTemp(copy));
	EXPECT_TRUE(FileExists(copy));
	EXPECT_EQ(copies.TempFiles(), 1) << "only the copy that plays is left";
	EXPECT_LE(PatternBarError(record->CurrentImage, 320, 240), Tolerance);
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
	EXPECT_FALSE(FileExists(copy));
	EXPECT_EQ(copies.TempFiles(), 0);
}

TEST_F(PlatformMovies, ACopyNeitherBackEndOpensIsDeleted)
{
	Bytes junk(64 * 1024);
	for (size_t i = 0; i < junk.size(); i++)
		junk[i] = (uint8_t)(i * 131 + (i >> 9));
	TemporaryCopies copies({MovieMember("broken.avi", junk)});
	EXPECT_EQ(Movie_OpenHandle(1, NULL, copies.Member(L"broken.avi").c_str(), NULL, 0, NULL, NULL, 0, 0, 0), -1);
	// Media Foundation was asked for the member, then for its copy, which
	// was there then.
	ASSERT_EQ(ReaderRequests.size(), 2u);
	EXPECT_FALSE(ReaderRequests[0].Existed);
	EXPECT_TRUE(copies.InTemp(ReaderRequests[1].Path));
	EXPECT_TRUE(ReaderRequests[1].Existed);
	EXPECT_FALSE(FileExists(ReaderRequests[1].Path));
	EXPECT_EQ(copies.TempFiles(), 0) << "neither Media Foundation's copy nor DirectShow's is left";
}

// Files that the back ends' open might never return from are not handed to
// them: Ogg files the Theora decoder refused as damaged, and damaged
// pictures (files with a picture's signature, which failed to load as
// pictures before they were tried as movies).
TEST_F(PlatformMovies, DamagedOggMoviesAndPicturesAreNotHandedOn)
{
	Bytes small = ReadMovieFile("small.ogv");
	ASSERT_FALSE(small.empty());
	// Every page after the first three with a byte changed: their checks
	// fail, so the Theora stream has its headers and nothing else.
	Bytes corrupt = small;
	std::vector<OggPageInfo> pages = ParseOggPages(corrupt);
	for (size_t i = 3; i < pages.size(); i++)
		corrupt[pages[i].Offset + pages[i].HeaderSize] ^= 0x55;
	const struct
	{
		const char *Name;
		Bytes Data;
	} files[] = {
		{"noframes.ogv", WithoutVideoPackets(small)},
		{"corrupt.ogv", corrupt},
		{"cut.png", Bytes({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 1})},
		{"cut.jpg", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0})},
		{"cut.bmp", Bytes({'B', 'M', 0x36, 0x10, 0, 0, 0, 0})},
	};
	Watchdog watchdog("damaged file");
	int number = 0;
	for (const auto &file : files)
	{
		SCOPED_TRACE(file.Name);
		watchdog.Enter(number++);
		ASSERT_FALSE(file.Data.empty());
		FILE *out = fopen(file.Name, "wb");
		ASSERT_NE(out, nullptr);
		fwrite(file.Data.data(), 1, file.Data.size(), out);
		fclose(out);
		std::wstring name(file.Name, file.Name + strlen(file.Name));
		ReaderRequests.clear();
		FilterGraphRequests = 0;
		size_t mark = TestLog_Mark();
		EXPECT_EQ(Movie_OpenHandle(1, NULL, name.c_str(), NULL, 0, NULL, NULL, 0, 0, 0), -1);
		EXPECT_NE(TestLog_Since(mark).find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos);
		EXPECT_TRUE(ReaderRequests.empty()) << "not given to Media Foundation";
		EXPECT_EQ(FilterGraphRequests, 0) << "not given to DirectShow";
	}
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Count, 0);
}

// A source reader that only counts its references.
class CountedReader : public IMFSourceReader
{
public:
	volatile LONG References = 0;
	volatile LONG Releases = 0;

	HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
	{
		*object = NULL;
		return E_NOINTERFACE;
	}
	ULONG STDMETHODCALLTYPE AddRef() override
	{
		return (ULONG)InterlockedIncrement(&References);
	}
	ULONG STDMETHODCALLTYPE Release() override
	{
		InterlockedIncrement(&Releases);
		return (ULONG)InterlockedDecrement(&References);
	}
	HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD, BOOL *) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD, BOOL) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD, DWORD, IMFMediaType **) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD, IMFMediaType **) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD, DWORD *, IMFMediaType *) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID, REFPROPVARIANT) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD *, DWORD *, LONGLONG *, IMFSample **) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE Flush(DWORD) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD, REFGUID, REFIID, LPVOID *) override
	{
		return E_NOTIMPL;
	}
	HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT *) override
	{
		return E_NOTIMPL;
	}
};

// A reader creation that does not return until the test lets it, and then
// hands over a counted reader; and the threads the library starts.
HANDLE HangingOpenGo = NULL;
CountedReader HangingOpenReader;
int ThreadsStarted = 0;
decltype(SystemApiTable.CreateThread) SystemCreateThread = NULL;

HANDLE WINAPI CountingCreateThread(LPSECURITY_ATTRIBUTES security, SIZE_T stack, LPTHREAD_START_ROUTINE start,
                                   LPVOID parameter, DWORD flags, LPDWORD id)
{
	ThreadsStarted++;
	return SystemCreateThread(security, stack, start, parameter, flags, id);
}

HRESULT WINAPI HangingCreateReader(LPCWSTR, IMFAttributes *, IMFSourceReader **reader)
{
	WaitForSingleObject(HangingOpenGo, INFINITE);
	HangingOpenReader.AddRef();
	*reader = &HangingOpenReader;
	return S_OK;
}

// An open of Media Foundation's that does not return in time fails with a
// log line, and the file goes neither to a copy nor to DirectShow (which
// plays it). When the open returns at last, after the library has let
// Media Foundation and the system DLLs go, the reader it made is released.
TEST_F(PlatformMovies, AHungMediaFoundationOpenIsLeftBehind)
{
	HangingOpenGo = CreateEventW(NULL, TRUE, FALSE, NULL);
	ASSERT_NE(HangingOpenGo, nullptr);
	uint32_t limit = Movie_SetPlatformOpenLimit(50);
	SystemApiTable.MFCreateSourceReaderFromURL = HangingCreateReader;
	SystemCreateThread = SystemApiTable.CreateThread;
	SystemApiTable.CreateThread = CountingCreateThread;
	ThreadsStarted = 0;
	HangingOpenReader.References = HangingOpenReader.Releases = 0;
	Watchdog watchdog("the open of a file whose reader hangs");
	watchdog.Enter(0);
	FilterGraphRequests = 0;
	size_t mark = TestLog_Mark();
	EXPECT_EQ(Movie_OpenHandle(1, NULL, L"pattern.mp4", NULL, 0, NULL, NULL, 0, 0, 0), -1);
	std::string log = TestLog_Since(mark);
	EXPECT_NE(log.find("のムービーファイルオープンが 50 ms 以内に終わりませんでした : pattern.mp4\n"), std::string::npos)
		<< log;
	EXPECT_NE(log.find("ムービーファイルオープン処理時にエラーが発生しました"), std::string::npos);
	EXPECT_EQ(ThreadsStarted, 1) << "one open, not another of a copy";
	EXPECT_EQ(FilterGraphRequests, 0);
	EXPECT_EQ(Handle_GetTypeRecord(ZQ_HANDLETYPE_MOVIE)->Count, 0);

	ASSERT_EQ(Movie_TerminateSystem(), 0);
	UnbindSystemApis();
	SetEvent(HangingOpenGo);
	EXPECT_TRUE(TestPollFor(60, [] { return HangingOpenReader.Releases == 1; }));
	EXPECT_EQ(HangingOpenReader.References, 0);

	Movie_SetPlatformOpenLimit(limit);
	Rebind(false);
	ASSERT_EQ(Movie_InitializeSystem(), 0);
	CloseHandle(HangingOpenGo);
}

// Frames whose start is not a whole number of 100 ns (every third at 30
// frames a second) as well as exact ones.
TEST_F(PlatformMovies, MediaFoundationSeeksLandOnTheirFrame)
{
	int32_t movie = Movie_OpenHandle(1, NULL, L"pattern.avi", NULL, 0, NULL, NULL, 0, 0, 0);
	ASSERT_GE(movie, 0);
	MovieRecord *record = Movie_GetHandleRecord(movie);
	ASSERT_NE(record->MfReader, nullptr);
	for (int frame : {1, 2, 3, 7, 14, 28, 29, 0, 16})
	{
		ASSERT_EQ(Movie_SeekFramePlatform(record, frame), 0) << frame;
		ASSERT_EQ(ReadMovieFrameMediaFoundation(record, 1, 0, 0), 0) << frame;
		EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), frame);
	}
	EXPECT_EQ(Movie_DeleteHandle(movie), 0);
}

// Movies that Windows plays with its own decoders, H.264 with AAC in MP4
// and Windows Media in ASF, through each back end.
TEST_F(PlatformMovies, Mp4AndWindowsMediaThroughBothBackEnds)
{
	for (int directShow = 0; directShow < 2; directShow++)
	{
		// DirectShow plays what Media Foundation cannot start for.
		ASSERT_EQ(Movie_TerminateSystem(), 0);
		Rebind(directShow == 1);
		ASSERT_EQ(Movie_InitializeSystem(), 0);
		for (const wchar_t *name : {L"pattern.mp4", L"pattern.wmv"})
		{
			SCOPED_TRACE(std::string(name, name + wcslen(name)) +
			             (directShow ? " through DirectShow" : " through Media Foundation"));
			int width = 0, height = 0;
			int32_t movie = Movie_OpenHandle(1, NULL, name, NULL, 0, &width, &height, 0, 0, 0);
			ASSERT_GE(movie, 0);
			MovieRecord *record = Movie_GetHandleRecord(movie);
			EXPECT_EQ(record->MfReader != NULL, directShow == 0);
			EXPECT_EQ(record->GraphBuilder != NULL, directShow == 1);
			EXPECT_EQ(width, 320);
			EXPECT_EQ(height, 240);
			if (!directShow)
			{
				EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 0);
				EXPECT_LE(PatternBarError(record->CurrentImage, 320, 240), Tolerance);
				ASSERT_EQ(Movie_SeekFramePlatform(record, 7), 0);
				ASSERT_EQ(ReadMovieFrameMediaFoundation(record, 1, 0, 0), 0);
				EXPECT_EQ(PatternFrameNumber(record->CurrentImage, 320, 240), 7);
			}
			else
			{
				Frames = Delivered();
				ASSERT_EQ(Movie_SetUpdateCallback(movie, TakeFrame, 0), 0);
				StartPlaying(record, 1);
				EXPECT_TRUE(TestPollFor(60, [&] {
					Movie_UpdateFrame(movie, 0);
					return Frames.LastFrame >= 5 || record->IsPlaying == 0;
				}));
				EXPECT_GE(Frames.LastFrame, 5);
				EXPECT_LE(Frames.BarError, Tolerance);
			}
			EXPECT_EQ(Movie_DeleteHandle(movie), 0);
		}
	}
}

} // namespace
