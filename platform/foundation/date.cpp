#include "platform/foundation/date.h"
