// ZqShaderPack.cpp
// zq-shaderpack: compiles the entries of one shader package list (written
// by make-shader-lists.py) and packs them the way the library reads them:
//
//   table    n little-endian 16-bit code sizes, then the codes back to back
//            (size 0 = empty slot)
//   archive  a library archive of uncompressed members in its root, code
//            page 932, information block stored plain; "nokey" archives
//            carry the no-key flag, "key" ones are scrambled with the
//            archive module's default key
//
// then LZ-coded and written as Base64 text with its size prefix into a C++
// source that defines the package's text and its length:
//
//   zq-shaderpack LIST SHADER_DIR OUT.cpp OUT.blobs OUT.d
//
// A table slot whose profile is "-" has no code (size 0). One process
// compiles the whole package, on a few threads, and compiles an entry whose
// source, entry point, profile and switches repeat an earlier one's only
// once, the later entries taking its code. OUT.blobs keeps
// every entry's compiled code as the compiler gave it, for the tests to
// compare with what the library unpacks:
//   "ZQSB", u32 count, then per entry u32 slot, u32 name length, name,
//   u32 code size, code
// OUT.d names the list and every shader source the package read, for Ninja.

#include "ArchiveWriter.h"
#include "ZqEncode.h"

#include <vkd3d_shader.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

struct Entry
{
	uint32_t Slot = 0;
	std::string Member;     // empty in tables
	std::string Profile;
	std::string EntryPoint;
	std::string Source;     // relative to the shader directory
	std::vector<std::pair<std::string, std::string>> Macros;
	bool Empty = false;     // a table slot without code
	size_t SameAs = (size_t)-1; // an earlier entry with the same source and switches
	Bytes Code;
	std::string Error;
};

struct PackageList
{
	std::string Name;
	std::string Form;       // "table" or "archive"
	std::string Option;     // table: entry count; archive: "key" or "nokey"
	std::vector<Entry> Entries;
};

[[noreturn]] void Fail(const std::string &message)
{
	fprintf(stderr, "zq-shaderpack: %s\n", message.c_str());
	exit(1);
}

std::vector<std::string> Split(const std::string &line, char separator)
{
	std::vector<std::string> fields;
	std::stringstream stream(line);
	std::string field;
	while (std::getline(stream, field, separator))
		fields.push_back(field);
	return fields;
}

PackageList ReadList(const std::string &path)
{
	std::ifstream in(path);
	if (!in)
		Fail("cannot read " + path);
	PackageList list;
	std::string line;
	if (!std::getline(in, line))
		Fail(path + ": empty list");
	std::vector<std::string> head = Split(line, ' ');
	if (head.size() != 4 || head[0] != "package")
		Fail(path + ": the first line is not a package line");
	list.Name = head[1];
	list.Form = head[2];
	list.Option = head[3];
	while (std::getline(in, line))
	{
		std::vector<std::string> f = Split(line, '\t');
		if (f.size() != 6)
			Fail(path + ": bad entry line: " + line);
		Entry e;
		e.Slot = (uint32_t)strtoul(f[0].c_str(), NULL, 10);
		e.Member = f[1] == "-" ? "" : f[1];
		e.Profile = f[2];
		e.Empty = f[2] == "-";
		e.EntryPoint = f[3];
		e.Source = f[4];
		if (f[5] != "-")
			for (const std::string &macro : Split(f[5], ' '))
			{
				size_t eq = macro.find('=');
				e.Macros.emplace_back(macro.substr(0, eq), eq == std::string::npos ? "1" : macro.substr(eq + 1));
			}
		if (e.Slot != list.Entries.size())
			Fail(path + ": slots out of order at " + f[0]);
		list.Entries.push_back(std::move(e));
	}
	return list;
}

// Shader sources, read once, with every file the compiler asked for kept
// for the dependency file.
class SourceFiles
{
public:
	explicit SourceFiles(const std::string &root) : Root(root) {}

	// The text of a file under the shader directory; false when missing.
	bool Get(const std::string &relative, std::string *text)
	{
		std::string path = Normalize(Root + "/" + relative);
		std::lock_guard<std::mutex> lock(Mutex);
		auto found = Texts.find(path);
		if (found == Texts.end())
		{
			std::ifstream in(path, std::ios::binary);
			if (!in)
				return false;
			std::stringstream s;
			s << in.rdbuf();
			found = Texts.emplace(path, s.str()).first;
		}
		*text = found->second;
		return true;
	}

	std::vector<std::string> Paths()
	{
		std::vector<std::string> paths;
		for (const auto &t : Texts)
			paths.push_back(t.first);
		return paths;
	}

	const std::string Root;

private:
	// Folds "dir/../" so one file has one name.
	static std::string Normalize(const std::string &path)
	{
		std::vector<std::string> parts;
		for (const std::string &part : Split(path, '/'))
		{
			if (part == "..")
			{
				if (!parts.empty() && !parts.back().empty())
					parts.pop_back();
			}
			else if (part != "." && !(part.empty() && !parts.empty()))
				parts.push_back(part);
		}
		std::string out;
		for (size_t i = 0; i < parts.size(); i++)
			out += (i ? "/" : "") + parts[i];
		return out.empty() ? "/" : out;
	}

	std::mutex Mutex;
	std::map<std::string, std::string> Texts;
};

// The include callback's context: the including source's directory.
struct IncludeContext
{
	SourceFiles *Files;
	std::string Directory;
};

int OpenInclude(const char *filename, bool local, const char *parentData, void *context,
	struct vkd3d_shader_code *out)
{
	(void)local;
	(void)parentData;
	IncludeContext *include = (IncludeContext *)context;
	std::string text;
	if (!include->Files->Get(include->Directory + filename, &text))
		return VKD3D_ERROR_NOT_FOUND;
	char *copy = (char *)malloc(text.size() + 1);
	if (copy == NULL)
		return VKD3D_ERROR_OUT_OF_MEMORY;
	memcpy(copy, text.c_str(), text.size() + 1);
	out->code = copy;
	out->size = text.size();
	return VKD3D_OK;
}

void CloseInclude(const struct vkd3d_shader_code *code, void *context)
{
	(void)context;
	free((void *)code->code);
}

void Compile(Entry &e, SourceFiles &files)
{
	std::string text;
	if (!files.Get(e.Source, &text))
	{
		e.Error = "cannot read " + e.Source;
		return;
	}
	bool dxbc = e.Profile.size() > 3 && e.Profile[3] == '4';
	std::vector<struct vkd3d_shader_macro> macros;
	for (const auto &m : e.Macros)
		macros.push_back({m.first.c_str(), m.second.c_str()});

	IncludeContext include;
	include.Files = &files;
	size_t slash = e.Source.rfind('/');
	include.Directory = slash == std::string::npos ? "" : e.Source.substr(0, slash + 1);

	struct vkd3d_shader_preprocess_info preprocess = {};
	preprocess.type = VKD3D_SHADER_STRUCTURE_TYPE_PREPROCESS_INFO;
	preprocess.macros = macros.data();
	preprocess.macro_count = (unsigned int)macros.size();
	preprocess.pfn_open_include = OpenInclude;
	preprocess.pfn_close_include = CloseInclude;
	preprocess.include_context = &include;

	struct vkd3d_shader_hlsl_source_info hlsl = {};
	hlsl.type = VKD3D_SHADER_STRUCTURE_TYPE_HLSL_SOURCE_INFO;
	hlsl.next = &preprocess;
	hlsl.entry_point = e.EntryPoint.c_str();
	hlsl.profile = e.Profile.c_str();

	struct vkd3d_shader_compile_info info = {};
	info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
	info.next = &hlsl;
	info.source.code = text.data();
	info.source.size = text.size();
	info.source_type = VKD3D_SHADER_SOURCE_HLSL;
	info.target_type = dxbc ? VKD3D_SHADER_TARGET_DXBC_TPF : VKD3D_SHADER_TARGET_D3D_BYTECODE;
	info.log_level = VKD3D_SHADER_LOG_WARNING;
	info.source_name = e.Source.c_str();

	struct vkd3d_shader_code out = {};
	char *messages = NULL;
	int result = vkd3d_shader_compile(&info, &out, &messages);
	if (result < 0)
		e.Error = messages != NULL ? messages : "compilation failed";
	else
		e.Code.assign((const uint8_t *)out.code, (const uint8_t *)out.code + out.size);
	vkd3d_shader_free_messages(messages);
	vkd3d_shader_free_shader_code(&out);
}

std::string Describe(const Entry &e)
{
	std::string s = e.Member.empty() ? "entry " + std::to_string(e.Slot) : e.Member;
	s += " (" + e.Source + ", " + e.EntryPoint + ", " + e.Profile;
	for (const auto &m : e.Macros)
		s += " " + m.first + "=" + m.second;
	return s + ")";
}

Bytes PackTable(const PackageList &list)
{
	size_t count = (size_t)strtoul(list.Option.c_str(), NULL, 10);
	if (count != list.Entries.size())
		Fail(list.Name + ": the table wants " + list.Option + " entries, the list has " +
			std::to_string(list.Entries.size()));
	Bytes image(2 * count);
	for (size_t i = 0; i < count; i++)
	{
		const Bytes &code = list.Entries[i].Code;
		if (code.size() > 0xFFFF)
			Fail(Describe(list.Entries[i]) + ": " + std::to_string(code.size()) +
				" bytes do not fit a 16-bit size");
		EncodePut16(image, 2 * i, (uint16_t)code.size());
		image.insert(image.end(), code.begin(), code.end());
	}
	return image;
}

Bytes PackArchive(const PackageList &list)
{
	std::vector<ArchiveWriterMember> members;
	for (const Entry &e : list.Entries)
	{
		ArchiveWriterMember m;
		m.Path = e.Member;
		m.Data = e.Code;
		members.push_back(m);
	}
	ArchiveWriterOptions options;
	options.NoKey = list.Option == "nokey";
	options.PlainInfoBlock = true;
	options.CodePage = 932;
	return WriteArchive(members, options);
}

void WriteFile(const std::string &path, const std::string &text)
{
	std::string temporary = path + ".new";
	FILE *f = fopen(temporary.c_str(), "wb");
	if (f == NULL || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0)
		Fail("cannot write " + path);
	if (rename(temporary.c_str(), path.c_str()) != 0)
		Fail("cannot write " + path);
}

std::string CppSource(const PackageList &list, const std::string &text, size_t imageSize)
{
	std::string s;
	s += "// Generated by zq-shaderpack from " + list.Name + ".list: do not edit.\n";
	s += "// " + std::to_string(list.Entries.size()) + " entries, " + std::to_string(imageSize) +
		" bytes unpacked; Base64 text of the LZ-coded package.\n\n";
	s += "#include \"ZqShaderPackage.h\"\n\n";
	s += "char ZqShaderPackageText_" + list.Name + "[] =\n";
	for (size_t at = 0; at < text.size(); at += 100)
		s += "\t\"" + text.substr(at, 100) + "\"\n";
	if (text.empty())
		s += "\t\"\"\n";
	s += ";\n";
	s += "const uint32_t ZqShaderPackageTextLength_" + list.Name + " = " + std::to_string(text.size()) + ";\n";
	return s;
}

std::string Blobs(const PackageList &list)
{
	Bytes out(8);
	memcpy(out.data(), "ZQSB", 4);
	EncodePut32(out, 4, (uint32_t)list.Entries.size());
	for (const Entry &e : list.Entries)
	{
		size_t at = out.size();
		out.resize(at + 12 + e.Member.size());
		EncodePut32(out, at, e.Slot);
		EncodePut32(out, at + 4, (uint32_t)e.Member.size());
		memcpy(out.data() + at + 8, e.Member.data(), e.Member.size());
		EncodePut32(out, at + 8 + e.Member.size(), (uint32_t)e.Code.size());
		out.insert(out.end(), e.Code.begin(), e.Code.end());
	}
	return std::string(out.begin(), out.end());
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 6)
		Fail("usage: zq-shaderpack LIST SHADER_DIR OUT.cpp OUT.blobs OUT.d");
	PackageList list = ReadList(argv[1]);
	SourceFiles files(argv[2]);

	// Entries that repeat an earlier one take its code.
	std::vector<size_t> unique;
	std::map<std::string, size_t> seen;
	for (size_t i = 0; i < list.Entries.size(); i++)
	{
		Entry &e = list.Entries[i];
		if (e.Empty)
			continue;
		std::string key = e.Source + "\t" + e.EntryPoint + "\t" + e.Profile;
		for (const auto &m : e.Macros)
			key += "\t" + m.first + "=" + m.second;
		auto found = seen.emplace(key, i);
		if (found.second)
			unique.push_back(i);
		else
			e.SameAs = found.first->second;
	}

	std::atomic<size_t> next(0);
	unsigned threadCount = std::thread::hardware_concurrency();
	threadCount = threadCount < 1 ? 1 : threadCount > 4 ? 4 : threadCount;
	std::vector<std::thread> threads;
	for (unsigned t = 0; t < threadCount; t++)
		threads.emplace_back([&]() {
			for (size_t i; (i = next++) < unique.size();)
				Compile(list.Entries[unique[i]], files);
		});
	for (std::thread &t : threads)
		t.join();
	for (Entry &e : list.Entries)
		if (e.SameAs != (size_t)-1)
		{
			e.Code = list.Entries[e.SameAs].Code;
			e.Error = list.Entries[e.SameAs].Error.empty() ? "" : "as " + Describe(list.Entries[e.SameAs]);
		}

	int failures = 0;
	for (const Entry &e : list.Entries)
		if (!e.Error.empty())
		{
			fprintf(stderr, "zq-shaderpack: %s: %s\n", Describe(e).c_str(), e.Error.c_str());
			failures++;
		}
	if (failures > 0)
		Fail(list.Name + ": " + std::to_string(failures) + " entries did not compile");

	Bytes image;
	if (list.Form == "table")
		image = PackTable(list);
	else if (list.Form == "archive")
		image = PackArchive(list);
	else
		Fail(list.Name + ": unknown package form " + list.Form);
	Bytes lz = WriteLz(image);
	std::string text = WriteBase64(lz.data(), lz.size());

	WriteFile(argv[3], CppSource(list, text, image.size()));
	WriteFile(argv[4], Blobs(list));
	// The list itself too, so a package that reads no source still has its
	// dependencies recorded.
	std::string depfile = std::string(argv[3]) + ": " + argv[1];
	for (const std::string &path : files.Paths())
		depfile += " " + path;
	WriteFile(argv[5], depfile + "\n");
	return 0;
}
