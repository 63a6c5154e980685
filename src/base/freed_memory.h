#pragma once

namespace qh {

// Hands the memory freed by large passing work (a million rows' sort keys, a list let go) back to
// the system. glibc's allocator keeps freed blocks of up to tens of megabytes for reuse on the
// thread that freed them, where nothing may need them again; elsewhere this does nothing.
void returnFreedMemory();

} // namespace qh
