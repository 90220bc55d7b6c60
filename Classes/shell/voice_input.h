#pragma once
// Voice input as every screen that offers it makes and reads it: the dialog
// at (20, 70) with the speech service's address and the application's id
// there (both from the string table, "VOX_SERVER_URL" and "VOX_APPID"),
// engine "sms" at 16000 Hz; the first result's text; the text placed into a
// search bar or field. Main thread, except recognisedText (any thread).

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/value.h"
#include "platform/ui/view.h"
#include "speech/Source/vox_recognize_control.h"

class VoiceInput {
public:
    // "server_url=<address>,appid=<id>".
    static std::string initParam();
    // The dialog added to `view`; nothing when no voice input is installed.
    static std::shared_ptr<VoxRecognizeControl> makeDialog(const std::shared_ptr<platform::View>& view,
                                                           std::weak_ptr<VoxRecognizeControlDelegate> delegate);
    // The first result's text; nothing for a result without items or names.
    static std::optional<std::string> recognisedText(const platform::Value& result);
    // `current` followed by `recognised`, every "。" removed.
    static std::string appendRecognised(const std::string& current, const std::string& recognised);
};
