// Tables and script functions stored in files: the "VXT0" table format and
// the "VXF0" (binary) and "VXF1" (Base64 text) function formats, written and
// read at a file handle's position, so that one file can hold several of
// them among other data. All numbers are big-endian.
#pragma once

#include "core/types.h"

struct vxVMState;
struct vxFileHandle;

// Tables nest at most this deep (the table itself is the first level);
// deeper data gives 1135 "Stack overflow!".
constexpr int VX_TABLE_DEPTH_MAX = 200;

// WriteTable: "VXT0" and the entries of the table at index (an absolute
// stack index). Keys must be numbers or strings (else 1055); booleans and
// threads are left out; user data is written as the number 0; a table that
// contains itself gives 1055. Functions inside are always written in the
// binary form, the one a table file is read back with. 1141, 1005, 1324.
vxErrorCode write_table_file(vxVMState* L, vxFileHandle* file, int index);
// ReadTable: pushes the table read at the position. 1142, 1242, 1009, 1328
// (no table here, or an unknown tag), 1055 (a NaN key), 1135, 1000, and the
// loader's codes for functions inside.
vxErrorCode read_table_file(vxVMState* L, vxFileHandle* file);
// WriteFunction: "VXF0" or, with text_flag, "VXF1", and the function body of
// the script function at index. 1141, 1005, 1324, 1000.
vxErrorCode write_function_file(vxVMState* L, vxFileHandle* file, int index, int text_flag);
// ReadFunction: pushes the function read at the position. 1142, 1242, 1009,
// 1322 (no function here), 1323 (bad Base64), 1000, the loader's codes.
vxErrorCode read_function_file(vxVMState* L, vxFileHandle* file);

// The pieces: a function body (length and data, or eight hexadecimal digits
// and Base64 text) and a table's entries up to their closing 0.
vxErrorCode write_function_body(vxVMState* L, vxFileHandle* file, int index, int text_flag);
vxErrorCode read_function_body(vxVMState* L, vxFileHandle* file, int text_flag);
vxErrorCode write_table_entries(vxVMState* L, int index, vxFileHandle* file);
vxErrorCode read_table_entries(vxVMState* L, vxFileHandle* file);
