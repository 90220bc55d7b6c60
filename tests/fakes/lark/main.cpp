// lark_service: runs the local stand-in for the Lark API service until it is
// ended (see tests/fakes/sign_in_program.h for its options).

#include "tests/fakes/sign_in_program.h"
#include "tests/fakes/lark/lark_service.h"

int main(int argc, char** argv) {
    return fakes::runSignInService<fakes::LarkService>(argc, argv, "lark service", "LARK_API_BASE",
                                                       fakes::larkScenarioNames(), fakes::larkScenarioFromName);
}
