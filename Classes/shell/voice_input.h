#pragma once
// Voice input as every screen that offers it makes and reads it: the dialog
// at (20, 70) with the speech service's address and the application's id
// there (both from the string table, "VOX_SERVER_URL" and "VOX_APPID"),
// engine "sms" at 16000 Hz; the first result's text; the text placed into a
// search bar or field; the search bar with the microphone button that starts
// it. Main thread, except recognisedText and deliverRecognised (any thread).

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/run_loop.h"
#include "platform/foundation/value.h"
#include "platform/ui/button.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/text_field.h"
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

    // The first result's text handed to `use` of `screen` on the main thread
    // (waiting for it), while the screen lives; nothing for a result without
    // a text.
    template <class Screen>
    static void deliverRecognised(const platform::Value& result, std::weak_ptr<Screen> screen,
                                  void (Screen::*use)(const std::string&)) {
        auto text = recognisedText(result);
        if (!text) return;
        platform::performOnMainThread(
            [screen = std::move(screen), use, recognised = *text] {
                if (auto me = screen.lock()) ((*me).*use)(recognised);
            },
            true);
    }

    // "getUpflow:<bytes sent>,getDownflow:<bytes received>" in the log.
    static void logTraffic(VoxRecognizeControl& control);

    // Where a screen's search bar and its microphone button stand and what
    // they show.
    struct SearchBarLook {
        platform::Rect frame;
        std::string placeholder;
        platform::TextField::BorderStyle border;
        std::string micImage;
        platform::Rect micFrame;     // the picture inside the button
        platform::Rect buttonFrame;  // the button on the bar
    };
    struct SearchBarWithMic {
        std::shared_ptr<platform::SearchBar> bar;
        std::shared_ptr<platform::Button> mic;  // "语音"; the screen adds its action
    };
    // A search bar of style 2 on "searchbar_bg.png", default keyboard, no
    // autocorrection or capitals, a clear button while editing, the
    // microphone button on it.
    static SearchBarWithMic makeSearchBar(const SearchBarLook& look,
                                          std::weak_ptr<platform::SearchBarDelegate> delegate);
    // The same for `screen`, which is the bar's delegate; the button calls
    // its `onMic`.
    template <class Screen>
    static SearchBarWithMic makeSearchBar(const SearchBarLook& look, const std::shared_ptr<Screen>& screen,
                                          void (Screen::*onMic)()) {
        auto made = makeSearchBar(look, std::weak_ptr<platform::SearchBarDelegate>(screen));
        made.mic->addTarget(screen, onMic, platform::ControlEventTouchUpInside);
        return made;
    }
};
