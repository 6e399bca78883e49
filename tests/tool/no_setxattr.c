/* Preloaded by the privileged tool test: a file system on which a new file takes no extended
 * attribute, so that znhost's refusal to drop a replaced file's access control list shows. */
#include <errno.h>
#include <stddef.h>

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags);

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  (void)fd;
  (void)name;
  (void)value;
  (void)size;
  (void)flags;
  errno = EPERM;
  return -1;
}
