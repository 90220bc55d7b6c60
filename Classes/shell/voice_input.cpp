#include "Classes/shell/voice_input.h"

#include "platform/foundation/bundle.h"

std::string VoiceInput::initParam() {
    auto& bundle = platform::Bundle::main();
    return "server_url=" + bundle.localizedString("VOX_SERVER_URL", "http://vox.corvane.invalid:1028/index.htm") +
           ",appid=" + bundle.localizedString("VOX_APPID", "a93f0c6e");
}

std::shared_ptr<VoxRecognizeControl> VoiceInput::makeDialog(const std::shared_ptr<platform::View>& view,
                                                            std::weak_ptr<VoxRecognizeControlDelegate> delegate) {
    auto services = VoiceInputServices::current();
    if (!services) return nullptr;
    auto dialog = services->makeControl({20, 70}, initParam());
    if (!dialog) return nullptr;
    if (view) view->addSubview(dialog);
    dialog->setEngine("sms", "", "");
    dialog->setSampleRate(16000);
    dialog->setDelegate(std::move(delegate));
    return dialog;
}

std::optional<std::string> VoiceInput::recognisedText(const platform::Value& result) {
    // An empty result array has no first item to read.
    if (!result.isArray() || result.empty()) return std::nullopt;
    const platform::Value& name = result.at(0)["NAME"];
    if (!name.isString()) return std::nullopt;
    return name.asString();
}

std::string VoiceInput::appendRecognised(const std::string& current, const std::string& recognised) {
    std::string text = current + recognised;
    static const std::string kStop = "。";
    for (size_t at = text.find(kStop); at != std::string::npos; at = text.find(kStop, at)) text.erase(at, kStop.size());
    return text;
}
