// Every malloc block is overwritten before glibc takes it back, in the shell's process. A Vault secret
// on its way to the clipboard passes through the toolkit's own buffers (GTK copies the text into each
// selection reply it sends, and once more for our own read before the clear), which it frees with
// g_free: C++'s operator delete never sees them. glibc keeps a freed chunk's bytes, bar its list
// pointers, until the chunk is used again. So free() writes over the block first, and realloc() moves
// a block by hand, writing over the old one, where glibc's would free it as it is.
#include <malloc.h>
#include <string.h>

#include <cstddef>

extern "C" {

void* __libc_malloc(std::size_t size);
void __libc_free(void* block);

// glibc's chunk header: bit 1 of the size word before the block marks a chunk with a mapping of its
// own, whose pages free() hands back to the kernel; writing over them first would only cost time.
static bool has_own_mapping(void* block) { return (static_cast<const std::size_t*>(block)[-1] & 2) != 0; }

void free(void* block) {
  if (block == nullptr) return;
  if (!has_own_mapping(block)) ::explicit_bzero(block, ::malloc_usable_size(block));
  __libc_free(block);
}

void* realloc(void* block, std::size_t size) {
  if (block == nullptr) return __libc_malloc(size);
  if (size == 0) {
    free(block);
    return nullptr;
  }
  const std::size_t held = ::malloc_usable_size(block);
  if (size <= held) return block;
  void* moved = __libc_malloc(size);
  if (moved == nullptr) return nullptr;
  ::memcpy(moved, block, held);
  free(block);
  return moved;
}

}  // extern "C"
