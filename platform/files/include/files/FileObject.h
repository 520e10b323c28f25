// A file handle's kernel object: an open descriptor, or (fd -1) an empty
// file that exists only inside a transaction and reads as empty.
#pragma once
#include <fileapi.h>

#include <core/Handles.h>

namespace vfiles {

// The access rights that let a handle read, and write or append, in the plain
// and the transacted open alike.
constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | 0x0001u;              // FILE_READ_DATA
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | 0x0002u | 0x0004u;  // FILE_WRITE/APPEND_DATA
constexpr DWORD kExecuteAccess = GENERIC_EXECUTE | 0x0020u;                     // FILE_EXECUTE
// Every right that lets a handle change its file's data or attributes: the
// above, FILE_WRITE_EA and FILE_WRITE_ATTRIBUTES, DELETE, WRITE_DAC and
// WRITE_OWNER, and MAXIMUM_ALLOWED, which asks for all of them.
constexpr DWORD kModifyAccess = kWriteAccess | 0x0010u | 0x0100u | 0x00010000u | 0x00040000u | 0x00080000u | 0x02000000u;

class FileObject : public vcore::KernelObject {
 public:
  FileObject(int fd, bool readable, bool writable) : fd_(fd), readable_(readable), writable_(writable) {}
  ~FileObject() override;
  const char* TypeName() const override { return "File"; }
  int fd() const { return fd_; }
  bool readable() const { return readable_; }
  bool writable() const { return writable_; }

 private:
  int fd_;
  bool readable_, writable_;
};

}  // namespace vfiles
