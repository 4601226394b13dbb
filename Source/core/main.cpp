// The player's entry point.
#include "core/startup.h"

int main(int argc, char** argv) { return player_main(argc, argv); }
