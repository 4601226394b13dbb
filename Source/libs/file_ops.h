// The dos library's changes to the file system: making directories,
// deleting and copying files and trees (asking the script's callback about
// protected and existing files and reporting progress), renaming, launching
// programs and documents, and the run's temporary files.
//
// Trees are walked through directory descriptors and never through a
// symbolic link: a link is a leaf that DeleteFile removes and CopyFile
// recreates; only the path the script gave is resolved.
#pragma once

#include <string>
#include <vector>

#include "core/types.h"

// What the callback is asked (the message table's "action").
enum vxDeleteAction : int { DELETEFILE_STATUS = 0, DELETEFILE_UNPROTECT = 1 };
enum vxCopyAction : int { COPYFILE_STATUS = 0, COPYFILE_OVERWRITE = 1, COPYFILE_UNPROTECT = 2 };

struct vxFileQuestion {
  int copying;              // 0 DeleteFile, 1 CopyFile
  int action;               // vxDeleteAction or vxCopyAction
  const char* file;         // DeleteFile: the full path
  const char* source;       // CopyFile OVERWRITE and STATUS: the source's full path
  const char* destination;  // CopyFile: the destination path
  double copied;            // STATUS: bytes copied so far
  double filesize;          // STATUS: the source's length
};

// Asks the script: 0 with the answer (Nil counts as 0), or the error code of
// the call. *out_unreadable is set when the answer was no number (it then
// counts as 0, except where COPYFILE_STATUS ends with 1190).
struct vxFileCallback {
  vxErrorCode (*ask)(void* context, const vxFileQuestion& question, double* out_answer, int* out_unreadable);
  void* context;
};

// Makes every missing directory along path: 0, or 1084 naming the path.
vxErrorCode create_directory_path(const char* path);
// MakeDirectory: 1055 for an empty path, else create_directory_path.
vxErrorCode make_directory(const char* path);
// DeleteFile: a file, a link, or a directory with everything in it (a path
// ending in '/' keeps the directory itself). A missing path is no error; a
// file the user may not write is skipped without a callback. callback may be
// none. 1055, 1143, 1286, 1000, the callback's codes.
vxErrorCode delete_file(const char* path, const vxFileCallback* callback);
// CopyFile: a file into the destination directory (under new_name when
// given), or the contents of a directory into it; the destination is
// created when missing. 1055 (a directory with a new name, a destination
// inside the source, a file onto itself), 1286, 1045, 1052, 1005, 1084,
// 1144, 1190, 1000, the callback's codes.
vxErrorCode copy_file(const char* source, const char* destination, const char* new_name,
                      const vxFileCallback* callback);
// Rename within the old path's directory: 1055, 1145.
vxErrorCode rename_file(const char* old_path, const char* new_name);

// A command line split into the program and its argument elements: a
// quoted element runs to the next double quote, any other to the next
// blank. 1055 for an empty line or a quote that is never closed.
vxErrorCode split_command_line(const char* line, std::string* out_program, std::vector<std::string>* out_args);
// Execute (mode 0) and Run (mode 1): no shell; a program or document linked
// into the applet is copied out once to a temporary file that keeps its
// extension. 1055, 1052, 1045, 1000, 1025 (cannot be started).
vxErrorCode launch_program(vxVMState* L, const char* line, int mode);

// A new temporary file (created empty, for the owner alone); with a linked
// file's ":::chunk" name it keeps that file's extension and is remembered as
// its copy. 0 with the path, or 1000.
vxErrorCode add_temp_file(const char* source_name, std::string* out_path);
// Deletes the temporary files of the dos library (its shutdown).
void free_temp_files();
