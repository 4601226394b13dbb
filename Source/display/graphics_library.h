// The graphics library's script functions that live beside its table: clip
// regions, pointers, asynchronous drawing objects and GetAttribute.
#pragma once

struct vxVMState;

int CreateClipRegion(vxVMState* L);
int SetClipRegion(vxVMState* L);
int FreeClipRegion(vxVMState* L);
int CreatePointer(vxVMState* L);
int FreePointer(vxVMState* L);
int SetPointer(vxVMState* L);
int ShowPointer(vxVMState* L);
int HidePointer(vxVMState* L);
int MovePointer(vxVMState* L);
int AsyncDrawFrame(vxVMState* L);
int CancelAsyncDraw(vxVMState* L);
int FinishAsyncDraw(vxVMState* L);
int GetAttribute(vxVMState* L);
