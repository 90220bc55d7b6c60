// Portability layer of the speech client library: everything the library
// needs from the operating system goes through these calls (plus stdio and
// sockets). C-like on purpose; results are the codes of vsc_errors.h. Each
// concern has its own header; this one gathers them for the layers above.
//
// The layer sits below the logger: it reports through the log hook of
// vsp_seams.h and never includes the logger.
#pragma once

#include "speech/vsc/port/isp_list.h"
#include "speech/vsc/port/isp_sync.h"
#include "speech/vsc/port/isp_thread.h"
#include "speech/vsc/port/vsc_errors.h"
#include "speech/vsc/port/vsp_net.h"
#include "speech/vsc/port/vsp_params.h"
#include "speech/vsc/port/vsp_path.h"
#include "speech/vsc/port/vsp_seams.h"
#include "speech/vsc/port/vsp_string.h"
#include "speech/vsc/port/vsp_time.h"
