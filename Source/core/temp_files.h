// Files and directories the run created for itself (the unpacked applet, the
// private temporary directory and the files in it), removed when the run
// ends, and also when SIGINT, SIGTERM, SIGHUP, SIGQUIT or SIGXFSZ ends the
// player: the first entry installs a handler for them that only removes the
// entries and re-raises the signal with its default action. Paths are in the
// file system's own form and absolute.
#pragma once

// Records a path; a path inside a directory already recorded is taken with
// it. 1, or 0 when the list (128 entries) is full.
int temp_files_add(const char* path);
// Removes every recorded path, the latest first, a directory with everything
// in it (links removed, never followed); then forgets them.
void temp_files_delete_all();
