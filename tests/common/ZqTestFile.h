// ZqTestFile.h
// Reading a whole file that the build made beside a test or benchmark.

#ifndef ZQ_TEST_FILE_H
#define ZQ_TEST_FILE_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

// The file's bytes, or none when it cannot be read.
inline std::vector<uint8_t> TestFile_Read(const char *name)
{
	std::vector<uint8_t> bytes;
	FILE *file = fopen(name, "rb");
	if (file == NULL)
		return bytes;
	uint8_t buffer[65536];
	size_t n;
	while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
		bytes.insert(bytes.end(), buffer, buffer + n);
	fclose(file);
	return bytes;
}

#endif
