// What the rest of the player uses of the sound library.
#pragma once

#include "core/types.h"

struct vxVMState;

// Settings handlers: the setter answers tags 3, 4, 13, 14 and 19; the getter
// the sample and music attribute tags 8-22 (the object's id in the slot).
int sound_set_attribute(vxVMState* L, int tag, intptr_t value);
int sound_get_attribute(vxVMState* L, int tag, int* slot);
int count_samples();
int count_musics();
// Stops the music and every channel when the audio device was opened.
void stop_all_sound();
// Frees every sample and music and closes the audio device.
void free_sound_objects();

int OpenMusic(vxVMState* L);
int LoadSample(vxVMState* L);
