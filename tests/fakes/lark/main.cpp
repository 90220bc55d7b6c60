// lark_service: runs the local stand-in for the Lark API service until it is
// ended (see tests/fakes/sign_in_program.h for its options).

#include <memory>

#include "tests/fakes/sign_in_program.h"
#include "tests/fakes/lark/lark_service.h"

int main(int argc, char** argv) {
    std::unique_ptr<fakes::LarkService> service;
    fakes::LarkScenario scenario = fakes::LarkScenario::Ok;
    fakes::SignInProgram program{
        "lark service",
        "LARK_API_BASE",
        fakes::larkScenarioNames(),
        [&](const std::string& name) { return fakes::larkScenarioFromName(name, &scenario); },
        [&](const std::string& host, int port, std::string* error) {
            fakes::LarkService::Options options;
            options.host = host;
            options.port = port;
            service = fakes::LarkService::start(options, error);
            if (!service) return std::string();
            service->setScenario(scenario);
            return service->apiBase();
        },
        [&] { service->stop(); },
    };
    return fakes::runSignInProgram(argc, argv, program);
}
