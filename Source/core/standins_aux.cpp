// Stand-ins for the auxiliary layer and the argument helpers until they are
// built over the script machine.
#include "core/args.h"
#include "core/standin.h"
#include "vm/vmaux.h"

VX_STANDIN void vm_raise_error(vxVMState*, vxErrorCode) {}
VX_STANDIN double vmaux_check_number(vxVMState*, int) { return 0; }
VX_STANDIN int vmaux_check_int(vxVMState*, int) { return 0; }
VX_STANDIN const char* vmaux_check_string(vxVMState*, int, size_t* n) {
  if (n) *n = 0;
  return "";
}
VX_STANDIN int vmaux_check_table(vxVMState*, int) { return VM_TTABLE; }
VX_STANDIN int vmaux_check_function(vxVMState*, int) { return VM_TFUNCTION; }
VX_STANDIN double vmaux_opt_number(vxVMState*, int, double d) { return d; }
VX_STANDIN int vmaux_opt_int(vxVMState*, int, int d) { return d; }
VX_STANDIN const char* vmaux_opt_string(vxVMState*, int, const char* d, size_t* n) {
  if (n) *n = 0;
  return d;
}
VX_STANDIN double vmaux_check_number_field(vxVMState*, int, const char*) { return 0; }
VX_STANDIN int vmaux_check_uint_field(vxVMState*, int, const char*) { return 0; }
VX_STANDIN const char* vmaux_check_string_field(vxVMState*, int, size_t* n, const char*) {
  if (n) *n = 0;
  return "";
}
VX_STANDIN double vmaux_get_number_result(vxVMState*, int, vxErrorCode* c) {
  *c = 1190;
  return 0;
}
VX_STANDIN const char* vmaux_get_string_result(vxVMState*, int, size_t*, vxErrorCode* c) {
  *c = 1259;
  return nullptr;
}
VX_STANDIN void* vmaux_registry_get_pointer(vxVMState*, const char*) { return nullptr; }
VX_STANDIN const char* vmaux_registry_get_string(vxVMState*, const char*) { return nullptr; }
VX_STANDIN double vmaux_registry_get_number(vxVMState*, const char*) { return 0; }
VX_STANDIN void vmaux_registry_set_pointer(vxVMState*, const char*, void*) {}
VX_STANDIN void vmaux_registry_set_string(vxVMState*, const char*, const char*) {}
VX_STANDIN void vmaux_registry_set_number(vxVMState*, const char*, double) {}
VX_STANDIN int vmaux_get_metafield(vxVMState*, int, const char*) { return 0; }
VX_STANDIN int vmaux_call_metamethod(vxVMState*, int, const char*) { return 0; }
VX_STANDIN int vmaux_find_label(vxVMState*, const char*) { return -1; }
VX_STANDIN int vmaux_ref(vxVMState*, int) { return -1; }
VX_STANDIN void vmaux_unref(vxVMState*, int, int) {}
VX_STANDIN int vmaux_getn(vxVMState*, int) { return 0; }
VX_STANDIN void vmaux_setn(vxVMState*, int, int) {}
VX_STANDIN void vmaux_buffer_init(vxVMState* L, vxStringBuffer* b) {
  b->p = b->chunk;
  b->pieces = 0;
  b->L = L;
}
VX_STANDIN void vmaux_buffer_add_string(vxStringBuffer*, const char*) {}
VX_STANDIN void vmaux_buffer_add_lstring(vxStringBuffer*, const char*, size_t) {}
VX_STANDIN char* vmaux_buffer_flush(vxStringBuffer* b) { return b->chunk; }
VX_STANDIN void vmaux_buffer_finish(vxStringBuffer*) {}

VX_STANDIN vxVMState* check_arg_count(vxVMState* L, int, int) { return L; }
VX_STANDIN void get_object_id(vxObjectId* out, vxVMState*, int) { *out = {0, nullptr}; }
VX_STANDIN void get_new_object_id(vxNewObjectId* out, vxVMState*, int) { *out = {0, 1}; }
VX_STANDIN const char* get_file_arg(vxVMState*, int, int) { return ""; }
VX_STANDIN void set_field_int(vxVMState*, const char*, int) {}
VX_STANDIN void set_field_number(vxVMState*, const char*, double) {}
VX_STANDIN void set_field_string(vxVMState*, const char*, const char*) {}
VX_STANDIN void set_field_object_id(vxVMState*, const char*, const vxObjectId&) {}
VX_STANDIN int get_field_int(vxVMState*, int, const char*, int*, int*) { return 0; }
VX_STANDIN int get_field_uint(vxVMState*, int, const char*, int*, int*) { return 0; }
VX_STANDIN int get_field_number(vxVMState*, int, const char*, double*, int*) { return 0; }
VX_STANDIN int get_field_string(vxVMState*, int, const char*, char*, size_t, int*) { return 0; }
VX_STANDIN int get_field_string_dup(vxVMState*, int, const char*, int, char**, int*) { return 0; }
VX_STANDIN int get_field_object_id(vxVMState*, int, const char*, vxObjectId*, int*) { return 0; }
VX_STANDIN int get_field_percent(vxVMState*, int, const char*, double, int, double*, int*, int*) { return 0; }
VX_STANDIN int get_field_layer(vxVMState*, int, const char*, int*, int*) { return 0; }
VX_STANDIN int get_field_matrix(vxVMState*, int, const char*, double*, int*) { return 0; }
VX_STANDIN double get_number_or_percent(vxVMState*, int, double, int, int* p) {
  if (p) *p = 0;
  return 0;
}
VX_STANDIN vxErrorCode call_script_function(vxVMState*, const char*, int, int, ...) { return 0; }
