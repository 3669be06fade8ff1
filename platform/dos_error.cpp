// errno as the DOS error number of the failed operation.
#include "platform/dos_error.h"

#include <cerrno>

namespace nachspur {

int DosErrorFromErrno(int err, bool missing_dir) {
  switch (err) {
    case ENOENT: return missing_dir ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return 3;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ENXIO:
    case ETXTBSY: return 5;
    case EMFILE:
    case ENFILE: return 4;
    case EBADF: return 6;
    case ENOMEM: return 203;
    case EXDEV: return 17;
    case EROFS: return 150;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EPIPE: return 101;  // a FIFO's reader has gone (standard output's is no error)
    case EIO: return 162;
    default: return 162;
  }
}

int DosErrorForOperation(std::string_view op, int err, bool missing_dir) {
  if (err == EIO) {
    if (op == "read") return 100;
    if (op == "write" || op == "fsync" || op == "close") return 101;
  }
  return DosErrorFromErrno(err, missing_dir);
}

void ThrowErrno(int err, std::string_view op, const std::string& path, bool missing_dir) {
  throw RunError(DosErrorForOperation(op, err, missing_dir), std::string(op) + " " + path);
}

}  // namespace nachspur
