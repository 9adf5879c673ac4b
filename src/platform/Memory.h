#pragma once
// The process's heap: how the C library's allocator keeps memory, and handing back
// what it no longer uses. The browser engine runs inside this process (single-process
// mode) with dozens of threads of its own, so the allocator's defaults cost much here.

namespace platform {

// Allocator settings; call before any thread starts (first thing in main). At most
// four arenas: by default every thread that allocates may get an arena of its own,
// and each keeps its own free memory. Blocks of 256 KiB and more in mappings of their
// own, returned to the system when freed: by default the allocator raises that
// threshold each time such a block is freed, and megabyte page scripts and query
// results then stay in the heap as free memory.
void TuneHeap();

// Returns the heap's free memory to the system, now.
void ReturnFreeMemory();

// ReturnFreeMemory() once, a little after the call (user-interface thread): a window
// that closes frees its pages' memory over the next moments. Calls made before it ran
// share it.
void ReturnFreeMemorySoon();

} // namespace platform
