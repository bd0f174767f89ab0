// Large text buffers.  A paste or a copy of many megabytes writes several
// buffers of fresh memory, and the first write to each page of one costs a
// page fault: on a 64 MiB text those faults cost more than the conversions
// themselves.  Backed by huge pages, a buffer takes one fault per 2 MiB.
#pragma once

#include <cstddef>

namespace pm::uconv {

// Asks the system to back the whole 2 MiB stretches of [data, data + bytes)
// with huge pages when they are first written.  Only a hint: it changes
// nothing in the memory, and does nothing for a buffer below a few
// megabytes or where the system has no such pages.
void preferHugePages(void* data, std::size_t bytes);

// For fresh memory that is about to be written whole: asks for huge pages
// as preferHugePages does, then makes the pages present at once, half of
// them on a second core where the buffer is large and there is one, so
// that the writing that follows takes no page faults one at a time.
// Changes nothing in the memory.
void prepareForWriting(void* data, std::size_t bytes);

}  // namespace pm::uconv
