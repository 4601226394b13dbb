// The dos library's script functions that live outside its table's file.
#pragma once

struct vxVMState;

int OpenFile(vxVMState* L);
int WriteFunction(vxVMState* L);
