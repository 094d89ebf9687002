// The library's heap against the C runtime's malloc and free, measured in
// one run over the same mixed workload: blocks of 16 bytes to 64 KB, a few
// large ones, freed in random order, after one untimed pass of each.
// Counters give nanoseconds per operation and the speed ratio (above 1: the
// library's heap is the faster).

#include "ZqLib.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <stdlib.h>
#include <vector>

namespace
{

struct Operation
{
	uint32_t Slot; // allocates into an empty slot, frees a full one
	uint32_t Size;
};

const uint32_t SlotCount = 2048;

std::vector<Operation> MakeWorkload()
{
	std::mt19937 random(4711);
	std::vector<Operation> operations;
	for (int i = 0; i < 200000; i++)
	{
		uint32_t size;
		if (random() % 64 == 0)
			size = 0x20000 + random() % 0xE0000; // large: 128 KB to 1 MB
		else
			size = 16u << (random() % 13);      // 16 B to 64 KB, evenly over the powers
		size += random() % size;                 // and between them
		if (size > 0x10000 && size < 0x20000)
			size = 0x10000;
		operations.push_back({(uint32_t)(random() % SlotCount), size});
	}
	return operations;
}

const std::vector<Operation> &Workload()
{
	static const std::vector<Operation> workload = MakeWorkload();
	return workload;
}

template <typename Allocate, typename Free>
void Run(Allocate allocate, Free release)
{
	static void *slots[SlotCount];
	for (const Operation &operation : Workload())
	{
		void *&slot = slots[operation.Slot];
		if (slot != nullptr)
		{
			release(slot);
			slot = nullptr;
		}
		else
		{
			slot = allocate(operation.Size);
			*(volatile char *)slot = 1;
		}
	}
	for (void *&slot : slots)
	{
		if (slot != nullptr)
			release(slot);
		slot = nullptr;
	}
}

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start)
{
	return std::chrono::duration<double>(Clock::now() - start).count();
}

void HeapAgainstMalloc(benchmark::State &state)
{
	Workload();
	auto ours = [] {
		Run([](uint32_t size) { return Mem_Allocate(size, __FILE__, __LINE__); }, [](void *p) { Mem_Free(p); });
	};
	auto theirs = [] { Run([](uint32_t size) { return malloc(size); }, [](void *p) { free(p); }); };
	// The first pass of the process over fresh address space pays for its
	// page tables and first-touch faults, several times what later passes
	// pay: untimed, for both, so that it falls on neither.
	ours();
	theirs();
	double oursSeconds = 0, theirsSeconds = 0;
	for (auto _ : state)
	{
		Clock::time_point start = Clock::now();
		ours();
		oursSeconds += Seconds(start);
		start = Clock::now();
		theirs();
		theirsSeconds += Seconds(start);
	}
	double operations = (double)Workload().size() * (double)state.iterations();
	state.counters["ours_ns_per_op"] = oursSeconds / operations * 1e9;
	state.counters["crt_ns_per_op"] = theirsSeconds / operations * 1e9;
	state.counters["speed_ratio"] = theirsSeconds / oursSeconds;
}

BENCHMARK(HeapAgainstMalloc)->Unit(benchmark::kMillisecond);

} // namespace
