// Operations of the message, settings and hook code that start-up and
// shutdown call.
#pragma once

#include "core/messages.h"
#include "core/settings.h"
#include "vm/debug.h"
