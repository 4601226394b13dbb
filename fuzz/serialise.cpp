// Feeds arbitrary bytes to ReadTable and ReadFunction as the contents of an
// open file: both must end in a code or a value, never read beyond the
// file's length, and a table that was read must write back and read again.
#include "libs/serialise.h"

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "libs/file_handle.h"
#include "libs/libs.h"
#include "temp_files.h"
#include "vm/services.h"
#include "vm/vm.h"

namespace {

vxFileHandle* open_handle(const std::string& path, int mode) {
  vxFileHandle* f = nullptr;
  file_open({0, 1}, path.c_str(), mode, &f);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string in_path = fuzztemp::path("input.vxt");
  static const std::string out_path = fuzztemp::path("again.vxt");
  if (FILE* f = std::fopen(in_path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  set_setting(nullptr, SETTING_QUIET, 1);
  vxVMState* L = vm_open();
  if (!L) return 0;
  // A few bytes may claim gigabytes: what a file can hold is bounded by its
  // length, and the machine's memory by this limit.
  vm_set_memory_limit(L, 64u << 20);
  vxFileHandle* in = open_handle(in_path, MODE_READ);
  if (!in) __builtin_trap();
  vm_set_top(L, 0);
  vxErrorCode rc = read_table_file(L, in);
  if (in->position > in->length) __builtin_trap();
  if (rc == 0) {
    if (vm_type(L, -1) != VM_TTABLE) __builtin_trap();
    vxFileHandle* out = open_handle(out_path, MODE_WRITE);
    if (!out) __builtin_trap();
    vxErrorCode written = write_table_file(L, out, vm_get_top(L));
    file_close(out);
    if (written == 0) {
      vxFileHandle* again = open_handle(out_path, MODE_READ);
      if (!again || read_table_file(L, again) != 0) __builtin_trap();
      file_close(again);
    }
  }
  vm_set_top(L, 0);
  file_seek(in, 0);
  rc = read_function_file(L, in);
  if (in->position > in->length) __builtin_trap();
  if (rc == 0 && vm_type(L, -1) != VM_TFUNCTION) __builtin_trap();
  file_close(in);
  vm_close(L);
  return 0;
}
