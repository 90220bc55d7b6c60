/*
 * Sets up the speech dialog and the search bar that starts it, and turns a recognition result into
 * text for a field. makeDialog gets its control from the installed services and passes them the
 * string initParam builds from the string table. When a result comes, recognisedText takes the
 * name out of its first item, and appendRecognised joins such a text to what a field already
 * holds. No state is kept here between calls.
 */
#include "Classes/shell/voice_input.h"

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"
#include "platform/ui/image.h"
#include "platform/ui/image_view.h"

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
    // The services may also make no control, so callers must check for null even when voice input
    // is installed.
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
    // A first item whose NAME is not a string counts as no text; later items are not tried.
    if (!name.isString()) return std::nullopt;
    return name.asString();
}

std::string VoiceInput::appendRecognised(const std::string& current, const std::string& recognised) {
    std::string text = current + recognised;
    constexpr std::string_view kStop = "。";
    // The search goes on from the place just cleared, since the text behind it has moved there: in
    // "a。。b" the first stop goes at 1 and the second is then found at 1 again.
    for (size_t at = text.find(kStop); at != std::string::npos; at = text.find(kStop, at)) text.erase(at, kStop.size());
    return text;
}

void VoiceInput::logTraffic(VoxRecognizeControl& control) {
    platform::logInfo("getUpflow:" + std::to_string(control.getUpflow()) +
                      ",getDownflow:" + std::to_string(control.getDownflow()));
}

VoiceInput::SearchBarWithMic VoiceInput::makeSearchBar(const SearchBarLook& look,
                                                       std::weak_ptr<platform::SearchBarDelegate> delegate) {
    auto bar = std::make_shared<platform::SearchBar>(look.frame);
    bar->setDelegate(std::move(delegate));
    bar->setBarStyle(2);
    bar->setAutocorrectionType(platform::AutocorrectionType::No);
    bar->setAutocapitalizationType(platform::AutocapitalizationType::None);
    bar->setPlaceholder(look.placeholder);
    bar->setKeyboardType(platform::KeyboardType::Default);
    // The bar may have no background view or no text field; the styling for that part is then left
    // out.
    if (auto background = bar->backgroundView())
        background->addSubview(std::make_shared<platform::ImageView>(platform::Image::named("searchbar_bg.png")));
    if (auto field = bar->textField()) {
        field->setClearButtonMode(platform::TextField::ViewMode::WhileEditing);
        field->setBorderStyle(look.border);
    }
    auto mic = platform::Button::create(platform::Button::Type::Custom, look.buttonFrame);
    auto picture = std::make_shared<platform::ImageView>(platform::Image::named(look.micImage));
    picture->setFrame(look.micFrame);
    mic->addSubview(picture);
    mic->setAccessibilityLabel("语音");
    bar->addSubview(mic);
    return {bar, mic};
}
