// A thread member made in the constructor: this unit names no start, only
// the class whose header holds it.

#include "members.h"

Listener::Listener() : thread_("member", [this](Run& run) { serve(run); }) {}  // flagged
