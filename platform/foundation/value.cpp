#include "platform/foundation/value.h"
