// quill_service: runs the local stand-in for the Quill OpenAPI service until it is
// ended (see tests/fakes/sign_in_program.h for its options).

#include "tests/fakes/sign_in_program.h"
#include "tests/fakes/quill/quill_service.h"

int main(int argc, char** argv) {
    return fakes::runSignInService<fakes::QuillService>(argc, argv, "quill service", "QUILL_API_BASE",
                                                        fakes::quillScenarioNames(), fakes::quillScenarioFromName);
}
