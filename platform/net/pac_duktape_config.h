/* Forced in front of the script engine's own source when we build it (see
 * CMakeLists.txt): its configuration as the package ships it, plus the
 * executor's periodic check, through which a script that runs past its time
 * is stopped. Plain C: the engine is C. */
#ifndef CORVANE_PAC_DUKTAPE_CONFIG_H
#define CORVANE_PAC_DUKTAPE_CONFIG_H
#define DUK_COMPILING_DUKTAPE
#include <duktape.h>
#define DUK_USE_INTERRUPT_COUNTER
#define DUK_USE_EXEC_TIMEOUT_CHECK(udata) corvane_pac_exec_timeout(udata)
duk_bool_t corvane_pac_exec_timeout(void* udata);
#endif
