// The event library's script functions that live outside its table's file.
#pragma once

struct vxVMState;

int CreateButton(vxVMState* L);
int CreateKeyDown(vxVMState* L);
