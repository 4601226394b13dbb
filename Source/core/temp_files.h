// Files and directories the run created for itself (the unpacked applet, the
// private temporary directory and the files in it), removed when the run
// ends. Paths are in the file system's own form.
#pragma once

// Records a path; 1, or 0 when memory runs out.
int temp_files_add(const char* path);
// Removes every recorded path, the latest first, so that a directory goes
// after the files made in it; then forgets them.
void temp_files_delete_all();
