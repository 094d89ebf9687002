// A temporary folder for the file tests, removed with everything in it.

#ifndef ZQ_FILE_TEST_SUPPORT_H
#define ZQ_FILE_TEST_SUPPORT_H

#include <windows.h>

#include <string>
#include <vector>

// Gives a file test its own folder under the system's temporary path, and test data to put there.
// The constructor makes the folder, Write fills it with bytes such as those of PatternBytes, and
// the destructor empties it recursively and removes it, so handles to its files must be closed
// before the object goes.
class TempFolder
{
public:
	TempFolder()
	{
		wchar_t temp[MAX_PATH];
		GetTempPathW(MAX_PATH, temp);
		static int serial = 0;
		// The process id keeps test programs running side by side apart, the serial the folders of
		// one program. GetTempPathW's result already ends in a backslash.
		Path = std::wstring(temp) + L"zqfiletest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
		       std::to_wstring(++serial);
		CreateDirectoryW(Path.c_str(), NULL);
	}

	~TempFolder()
	{
		Remove(Path);
	}

	std::wstring operator/(const std::wstring &name) const
	{
		return Path + L"\\" + name;
	}

	// Writes a file of the folder and returns its full path.
	std::wstring Write(const std::wstring &name, const std::vector<unsigned char> &bytes) const
	{
		std::wstring path = *this / name;
		HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
		DWORD written = 0;
		WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, NULL);
		CloseHandle(file);
		return path;
	}

	std::wstring Path;

private:
	static void Remove(const std::wstring &folder)
	{
		WIN32_FIND_DATAW data;
		HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
		while (find != INVALID_HANDLE_VALUE)
		{
			std::wstring name = data.cFileName;
			if (name != L"." && name != L"..")
			{
				std::wstring path = folder + L"\\" + name;
				if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
					Remove(path);
				else
					DeleteFileW(path.c_str());
			}
			if (!FindNextFileW(find, &data))
				break;
		}
		if (find != INVALID_HANDLE_VALUE)
			FindClose(find);
		// A directory can go only once it is empty and the search handle is closed, hence last.
		RemoveDirectoryW(folder.c_str());
	}
};

// Bytes 0, 1, 2, ... with a pattern that differs in every 256-byte block.
inline std::vector<unsigned char> PatternBytes(size_t size)
{
	std::vector<unsigned char> bytes(size);
	// Byte 256 is 1792 + 1, cut to 1, where byte 0 is 0. Without the block number every block
	// would repeat the first, and a read from the wrong block would pass.
	for (size_t i = 0; i < size; i++)
		bytes[i] = (unsigned char)(i * 7 + (i >> 8));
	return bytes;
}

inline bool FileExists(const std::wstring &path)
{
	return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

#endif
