// Directories, file information and paths for the dos library: directory
// handles, listings, the date text of file time stamps, the CRC-32 of a
// file, and the path helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/types.h"
#include "osdep/os.h"

struct vxDirectoryHandle {
  vxDirectoryHandle* next;
  int id;        // 0 when opened with Nil
  void* handle;  // the record's own address when opened with Nil, else none
  int endFlag;   // 1 once the scan reported its last entry
  vxOSLock* lock;
  int scanContext;
};

// 0 and the handle; 1041 for an unknown handle pointer, 1318 (the number as
// the error number parameter) for an unknown number.
vxErrorCode find_directory_handle(vxObjectId id, vxDirectoryHandle** out);
int count_directory_handles();
// Opens path for a scan under id (a number first closes the handle opened
// under it): 1286, 1250 (a file), 1000.
vxErrorCode directory_open(vxNewObjectId id, const char* path, vxDirectoryHandle** out);
// The next entry: 1 with its name and information, 0 after the last (and
// from then on).
int directory_next(vxDirectoryHandle* dir, const char** out_name, vxFileInfo* out_info);
void directory_close(vxDirectoryHandle* dir);
void free_all_directory_handles();

// The names of a directory's files and subdirectories, in the platform's
// order: 1286, 1250.
vxErrorCode read_directory(const char* path, std::vector<std::string>* files, std::vector<std::string>* dirs);

// "05-Mar-2008 14:03:09" in local time.
std::string format_file_date(const uint32_t* stamps, int index);
// Reads that text (fields at fixed positions, each read as a decimal integer)
// into a date: 0, or 1285 for a text that is too short or a field out of
// range.
vxErrorCode parse_file_date(const std::string& text, vxDateTime* out);

// The CRC-32 (the one of zlib and PNG) of a file's contents: 1045 (the path
// as the error string), 1000.
vxErrorCode file_crc32(const char* path, uint32_t* out);

// The directory part with its separator (empty without one), as PathPart.
std::string path_part_text(const std::string& path);
// path and name joined with one '/'.
std::string full_path_text(const std::string& path, const std::string& name);
