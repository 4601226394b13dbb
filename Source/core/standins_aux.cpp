// Stand-ins for the auxiliary layer and the argument helpers until they are
// built over the script machine.
#include "core/args.h"
#include "core/standin.h"
#include "vm/vmaux.h"

VX_STANDIN void vm_raise_error(vxVMState*, vxErrorCode) {}
