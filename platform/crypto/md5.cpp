#include "platform/crypto/md5.h"
