// Leaving no copy of a secret behind on a thread's stack.
#pragma once

namespace qm {

// Overwrites the part of the calling thread's stack that the frames below the caller used: what a
// finished piece of work left there (short strings kept inside their objects, the JSON lexer's and
// serializer's buffers), which may be a Vault secret. Called between pieces of work.
void wipe_stack_below();

}  // namespace qm
