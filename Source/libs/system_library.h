// The system library's script functions that live outside its table's file.
#pragma once

struct vxVMState;

int GetCommandLine(vxVMState* L);
int GetProgramInfo(vxVMState* L);
int GetConstant(vxVMState* L);
int GetLastError(vxVMState* L);
int ExitOnError(vxVMState* L);
int DebugOutput(vxVMState* L);
int Sort(vxVMState* L);
