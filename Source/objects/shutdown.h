// Teardowns of the picture objects, called by shutdown in its fixed order.
#pragma once

void free_all_brushes();
void free_all_bgpics();
void free_all_sprites();
void free_text_library();
void free_all_anims();
void free_draw_library();
