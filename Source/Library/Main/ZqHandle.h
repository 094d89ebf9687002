// ZqHandle.h
// The handle manager.
//
// Only handle deletion stands here so far; the handle types, records and
// deferred deletion come with the handle manager itself.

#ifndef ZQ_HANDLE_H
#define ZQ_HANDLE_H

// Deletes a handle at once, or queues it for deferred deletion when either
// flag is set; -1 for an invalid handle.
int Handle_Delete(int handle, int deferFlag, int deferFlag2);

#endif
