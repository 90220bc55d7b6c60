// quill_service: runs the local stand-in for the Quill OpenAPI service until it is
// ended (see tests/fakes/sign_in_program.h for its options).

#include <memory>

#include "tests/fakes/sign_in_program.h"
#include "tests/fakes/quill/quill_service.h"

int main(int argc, char** argv) {
    std::unique_ptr<fakes::QuillService> service;
    fakes::QuillScenario scenario = fakes::QuillScenario::Ok;
    fakes::SignInProgram program{
        "quill service",
        "QUILL_API_BASE",
        fakes::quillScenarioNames(),
        [&](const std::string& name) { return fakes::quillScenarioFromName(name, &scenario); },
        [&](const std::string& host, int port, std::string* error) {
            fakes::QuillService::Options options;
            options.host = host;
            options.port = port;
            service = fakes::QuillService::start(options, error);
            if (!service) return std::string();
            service->setScenario(scenario);
            return service->apiBase();
        },
        [&] { service->stop(); },
    };
    return fakes::runSignInProgram(argc, argv, program);
}
