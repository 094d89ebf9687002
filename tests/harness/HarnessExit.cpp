// Ends through ZqTestExit with the status given as its first argument.
// A static object's destructor writes a line after main has returned; with
// "abort" as the second argument it then aborts, as a faulty destructor
// would.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../common/ZqTestExit.h"

namespace
{

bool abortInDestructor;

struct WritesAtExit
{
	~WritesAtExit()
	{
		printf("the destructor ran\n");
		if (abortInDestructor)
			abort();
	}
} writesAtExit;

} // namespace

int main(int argc, char **argv)
{
	abortInDestructor = argc > 2 && strcmp(argv[2], "abort") == 0;
	printf("main returned\n");
	return ZqTestExit(argc > 1 ? atoi(argv[1]) : 0);
}
