// The tips under the dialog: the stored or built-in tips, their rotation, the
// sentence with a link, the animated picture's frames, and the tips download's
// blob, link query and line-broken Base64.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/foundation/clock.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/thread.h"
#include "platform/ui/application.h"
#include "speech/Source/Common/Advertise/advertise.h"
#include "speech/Source/Common/Advertise/download_advertise_engine.h"
#include "speech/Source/other/common_utility.h"
#include "tests/support/temp_home.h"

namespace {

// Checks the tips from their source to the screen: which set of tips is in force, how a downloaded
// blob becomes a new set, and how the controls show texts, links and pictures. Download tests pass
// hand-built blobs to the parser, so no service is needed, and read the outcome from a recording
// delegate. Control tests install a manual clock or send touches directly. GIF tests assemble
// their input byte by byte, then compare the split frames, delays and limits with numbers worked
// out from those bytes.
class TipsTest : public testsupport::TempHomeTest {
protected:
    // The manager is shared through instance(); dropping it makes the next test build its own from
    // its own temporary home.
    void TearDown() override { AdvertiseManager::unInit(); }
};

// Keeps the callbacks as words in the order they arrive, so a test can check both which outcome
// was reported and that it was reported once.
struct TipsOutcome : DownLoadAdvertiseEngineDelegate {
    std::vector<std::string> calls;
    void downLoadSuccess(DownLoadAdvertiseEngine&, const VoxAdvertiseData&) override { calls.push_back("success"); }
    void downLoadFail(DownLoadAdvertiseEngine&) override { calls.push_back("fail"); }
    void versionNotChange(DownLoadAdvertiseEngine&) override { calls.push_back("same"); }
};

// Layout the parser expects: the JSON length as four bytes, high byte first, then the JSON, then
// the picture up to the end. A JSON of 17 bytes starts with 00 00 00 11.
std::string blob(const std::string& json, const std::string& gif) {
    std::string b;
    uint32_t n = (uint32_t)json.size();
    b += (char)(n >> 24);
    b += (char)(n >> 16);
    b += (char)(n >> 8);
    b += (char)n;
    return b + json + gif;
}

TEST_F(TipsTest, WithoutAnArchiveTheBuiltInTipsAreUsedAndADownloadReplacesThem) {
    auto data = AdvertiseManager::instance()->getAdvertiseData();
    EXPECT_EQ(data->version, "0.0");
    EXPECT_EQ(data->lsTextsArray.size(), 4u);
    EXPECT_EQ(data->adLinksArray[0].allText, "核心技术由Vox提供");
    EXPECT_EQ(AdvertiseManager::instance()->getAdvertiseData(), data);  // the same data later

    // A download with a new version is archived; texts only when it has some.
    auto outcome = std::make_shared<TipsOutcome>();
    DownLoadAdvertiseEngine engine;
    engine.setDelegate(outcome);
    engine.setParam("server_url=x,appid=0badc0de");
    engine.startDownLoad("0.0");
    // The delegate's vector has no lock, so the worker must have ended before calls is read.
    engine.wait();  // no tips service here: the download fails
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"fail"}));
    outcome->calls.clear();
    // This version equals the one startDownLoad was given, so the set counts as unchanged; 2.0
    // below differs and is taken as new.
    engine.dataParse(blob("{\"version\":\"0.0\"}", "GIF"));
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"same"}));
    engine.dataParse(
        blob("{\"version\":\"2.0\",\"lstexts\":[],\"animation\":{\"link\":\"t.example/p\"},"
             "\"adlinks\":[{\"link\":\"前<a href=\\\"http://u.example/x\\\">链接</a>后\"},{\"link\":\"plain\"}]}",
             "GIF89a"));
    ASSERT_EQ(outcome->calls.back(), "success");
    const VoxAdvertiseData& fresh = engine.data();
    ASSERT_EQ(fresh.adLinksArray.size(), 2u);
    EXPECT_EQ(fresh.adLinksArray[0].allText, "前链接后");
    EXPECT_EQ(fresh.adLinksArray[0].linkText, "链接");
    // rfind with position 0 tests for a prefix. What follows the question mark is left to the link
    // query test.
    EXPECT_EQ(fresh.adLinksArray[0].linkUrl.rfind("http://u.example/x?", 0), 0u);
    // A sentence without an anchor keeps its text and leaves the link text and address empty.
    EXPECT_EQ(fresh.adLinksArray[1], (VoxAdLinks{"plain", "", ""}));
    EXPECT_EQ(fresh.animationImage.link.rfind("http://t.example/p?", 0), 0u);
    // The picture's bytes go to a file, and imageName holds its path.
    EXPECT_EQ(*platform::readFile(fresh.animationImage.imageName), "GIF89a");

    // The engine reports to the recording delegate here, so the manager is told by hand. Dropping
    // it straight afterwards forces the next instance() to read the archive instead of answering
    // from memory.
    AdvertiseManager::instance()->downLoadSuccess(engine, fresh);
    AdvertiseManager::unInit();
    auto stored = AdvertiseManager::instance()->getAdvertiseData();
    EXPECT_EQ(stored->version, "2.0");
    EXPECT_EQ(stored->lsTextsArray.size(), 4u);  // the new set had no texts
    EXPECT_EQ(stored->adLinksArray[0].linkText, "链接");
    EXPECT_EQ(stored->animationImage.imageName, fresh.animationImage.imageName);

    // Blobs too short for their own length fail.
    outcome->calls.clear();
    engine.dataParse("\x00\x00");
    // The whole blob is 6 bytes, four of length and two of JSON; cut to 5, it announces two bytes
    // of JSON and holds one.
    engine.dataParse(blob("{}", "").substr(0, 5));
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"fail", "fail"}));
}

TEST_F(TipsTest, ADownloadWhoseWorkerIsRefusedFailsAtOnce) {
    auto outcome = std::make_shared<TipsOutcome>();
    DownLoadAdvertiseEngine engine;
    engine.setDelegate(outcome);
    engine.setParam("server_url=x,appid=0badc0de");
    platform::refuseNextThreadStarts(1);
    // There is no wait() after this call, so the failure has to be reported before startDownLoad
    // returns.
    engine.startDownLoad("0.0");
    // Clears the refusal count so that it can't reach a thread started later.
    platform::refuseNextThreadStarts(0);
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"fail"}));
}

TEST_F(TipsTest, LineBrokenBase64) {
    auto encode = [](size_t n, size_t capacity, std::string* out) {
        std::string in(n, 'a');
        // The question marks make any write visible: when encoding fails the whole buffer is
        // returned and must still be untouched.
        std::string buffer(capacity, '?');
        // Goes in as the room available and comes back as the length written.
        size_t cap = capacity;
        int ok = vox_base64_encode((const unsigned char*)in.data(), n, buffer.data(), &cap);
        *out = ok ? buffer.substr(0, cap) : buffer;
        return ok;
    };
    std::string out;
    // 54 bytes make 72 characters, a full line, and a full line gets its CR LF even when nothing
    // follows: 74.
    ASSERT_EQ(encode(54, 100, &out), 1);
    EXPECT_EQ(out.size(), 74u);
    EXPECT_EQ(out.substr(72), "\r\n");
    // One byte more adds a group of four after the break, 72 + 2 + 4 = 78, and a short last line
    // gets no break of its own. The failing call below offers 77, one too few.
    ASSERT_EQ(encode(55, 100, &out), 1);
    EXPECT_EQ(out.size(), 78u);
    EXPECT_EQ(out.substr(74), "YQ==");
    EXPECT_EQ(encode(55, 77, &out), 0);
    EXPECT_EQ(out, std::string(77, '?'));  // nothing written
    // Four characters fit a buffer of four, so no room is needed for a closing zero.
    ASSERT_EQ(encode(2, 4, &out), 1);
    EXPECT_EQ(out, "YWE=");
}

TEST_F(TipsTest, TipsRotateInTheirOrder) {
    platform::RunLoop::main().reset();
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto line = std::make_shared<AdvertiseControl>(platform::Rect{0, 0, 264, 23});
    for (const char* t : {"A", "B", "C", "D"}) line->addAdvertiseItem(t);
    line->start();
    // The line already shows the second item once started, so B comes first; five runs of 3 s then
    // add C, D, A, B and C.
    std::string seen = line->visibleText();
    for (int i = 0; i < 5; ++i) {
        platform::RunLoop::main().runFor(platform::fromSeconds(3));
        seen += line->visibleText();
    }
    EXPECT_EQ(seen, "BCDABC");
    line->stop();
    line->clearAdvertiseItem();
    line->addAdvertiseItem("only");
    line->start();
    // Long enough for two changes at 3 s each; a single item must simply stay.
    platform::RunLoop::main().runFor(platform::fromSeconds(7));
    EXPECT_EQ(line->visibleText(), "only");
    line->stop();
    platform::RunLoop::main().reset();
}

TEST_F(TipsTest, TheLinkOpensOnlyInsideItsRectangle) {
    auto panel = std::make_shared<RegulateAdversiteControl>(platform::Rect{0, 0, 246, 19});
    panel->setLinksArray({{"核心技术由Vox提供", "Vox", "http://help.example/vsc/help.html"}});
    const platform::Rect r = panel->linkRect();
    EXPECT_GT(r.size.width, 0);
    // The sentence is set flush right: the link's right edge plus the width of the two characters
    // after it reaches the panel's full 246.
    EXPECT_DOUBLE_EQ(r.origin.x + r.size.width + platform::lineWidth("提供", platform::Font::systemFont(12)), 246);
    auto touch = [&](double x) {
        platform::Touch t;
        t.view = panel;
        t.windowLocation = {x, 5};
        panel->touchesBegan({t});
    };
    // The list of opened addresses belongs to the shared application and may hold earlier entries,
    // so the test compares against its size beforehand.
    size_t before = platform::Application::shared().openedURLs().size();
    touch(r.origin.x + r.size.width);  // the right edge is outside
    EXPECT_EQ(platform::Application::shared().openedURLs().size(), before);
    // The left edge counts as inside, which makes the touch range half open: from origin.x up to,
    // but not including, origin.x + width.
    touch(r.origin.x);
    ASSERT_EQ(platform::Application::shared().openedURLs().size(), before + 1);
    EXPECT_EQ(platform::Application::shared().openedURLs().back(), "http://help.example/vsc/help.html");

    // A sentence without its link text keeps the last link rectangle.
    panel->setLinksArray({{"no link here", "Vox", "u"}});
    EXPECT_EQ(panel->linkRect(), r);
}

TEST_F(TipsTest, LinkQueriesCarryNoSecret) {
    DownLoadAdvertiseEngine engine;
    engine.setParam("server_url=x,appid=0badc0de");
    std::string url = engine.urlAddAppid("u.example/page");
    ASSERT_EQ(url.rfind("http://u.example/page?", 0), 0u) << url;
    // Base64 back to the query.
    std::string encoded = url.substr(url.find('?') + 1), query;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    uint32_t acc = 0;
    int bits = 0;
    // Each character adds 6 bits, and a byte is taken out once 8 are there. Y and W are 24 and 22,
    // giving 1558 in 12 bits; shifted right by 4 that is 97, the letter a. Padding and line breaks
    // are not in the alphabet and are skipped. Old bits may run off the top of acc, since just the
    // lowest ones are still needed.
    for (char c : encoded) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos) continue;
        acc = acc << 6 | (uint32_t)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            query += (char)((acc >> bits) & 0xff);
        }
    }
    // The exact match also shows that server_url, though part of the same parameters, stays out of
    // the query.
    EXPECT_EQ(query, "appid=0badc0de&usr=voxtips");
    EXPECT_EQ(query.find("582094"), std::string::npos);
    EXPECT_EQ(query.find("d2e7b815"), std::string::npos);
}

TEST_F(TipsTest, AnimatedGifsSplitIntoFrames) {
    // Two frames, the second with a local colour table, one graphic control extension.
    std::string gif = "GIF89a";
    // The lengths are given explicitly because the bytes contain zeros, at which a plain literal
    // would end.
    gif += std::string("\x02\x00\x02\x00\x80\x00\x00", 7) + std::string(6, '\x11');
    gif += std::string("\x21\xF9\x04\x04\x0A\x00\x00\x00", 8);
    gif += std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x00", 10) + std::string("\x02\x02\x44\x01\x00", 5);
    gif += std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x81", 10) + std::string(12, '\x22') +
           std::string("\x02\x02\x44\x01\x00", 5) + ";";
    AnimatedGifFrames f = AnimatedGif::decodeGIF(gif);
    ASSERT_EQ(f.frames.size(), 2u);
    // The one timing block says 10 hundredths and belongs to the first frame; the second frame
    // adds nothing.
    EXPECT_DOUBLE_EQ(f.duration(), 0.1);
    EXPECT_EQ(f.frames[0].substr(0, 6), "GIF89a");
    // Each frame comes back as a GIF of its own, so its colour table starts at 13, after 6 bytes
    // of signature and 7 of screen description.
    EXPECT_EQ(f.frames[0].substr(13, 6), std::string(6, '\x11'));
    EXPECT_EQ(f.frames[1][10], '\x81');  // the local table's size, now global
    EXPECT_EQ(f.frames[1].substr(13, 12), std::string(12, '\x22'));
    EXPECT_EQ(f.frames[1].back(), ';');
    // Without the extension: no frame header and no duration; truncated: the frames so far.
    std::string plain = gif.substr(0, 19) + gif.substr(27);
    EXPECT_DOUBLE_EQ(AnimatedGif::decodeGIF(plain).duration(), 0);
    EXPECT_EQ(AnimatedGif::decodeGIF(plain).frames[0].find(std::string("\x21\xF9", 2)), std::string::npos);
    // The last 8 bytes are the trailer, 5 bytes of image data and the end of the local table, so
    // the second frame is incomplete and is dropped.
    EXPECT_EQ(AnimatedGif::decodeGIF(gif.substr(0, gif.size() - 8)).frames.size(), 1u);
    EXPECT_TRUE(AnimatedGif::decodeGIF("GIF").frames.empty());
}

// A GIF of 2 x 2 frames with a 4-colour table, each frame `indices` (four
// colour indices) after a graphic control block with its delay.
std::string gifOf(const std::vector<std::pair<std::vector<int>, int>>& frames) {
    std::string gif("GIF89a\x02\x00\x02\x00\x81\x00\x00", 13);
    // Colours 0 to 3 are red, green, blue and white.
    gif += std::string("\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF\xFF\xFF\xFF", 12);
    for (const auto& [indices, delay] : frames) {
        // The delay is in hundredths of a second, low byte first.
        gif += std::string("!\xF9\x04\x00", 4) + (char)(delay & 0xff) + (char)(delay >> 8) + std::string("\x00\x00", 2);
        gif += std::string(",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02", 11);
        // 3-bit codes, a clear before every two colours keeps the width.
        std::vector<int> codes = {4, indices[0], indices[1], 4, indices[2], indices[3], 5};
        std::string data;
        uint32_t acc = 0;
        int bits = 0;
        for (int c : codes) {
            // Codes are packed from the lowest bit up: 4, 0, 1 give 4 + 0 + 64 = 0x44 as the first
            // byte. Seven codes take 21 bits, so two full bytes leave 5 bits for the flush after
            // the loop.
            acc |= (uint32_t)c << bits;
            bits += 3;
            while (bits >= 8) {
                data += (char)(acc & 0xff);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) data += (char)acc;
        // One data block with its length in front, then an empty block that ends the image.
        gif += (char)data.size() + data + std::string(1, '\0');
    }
    return gif + ";";
}

TEST_F(TipsTest, TheTipsPicturePlaysItsFramesWithTheirDelays) {
    platform::RunLoop::main().reset();
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    std::string path = home_.file("tips.gif");
    // The write returns an error value, so false means success.
    ASSERT_FALSE(platform::writeFileAtomically(path, gifOf({{{0, 1, 2, 3}, 10}, {{3, 3, 3, 3}, 30}})));
    auto view = std::make_shared<GifAdversiteControl>(platform::Rect{0, 0, 141, 67});
    view->setAnimationImage({"http://help.example/", path});
    auto player = view->imageView();
    ASSERT_TRUE(player);
    // A square picture in a wide view: the full height, centred.
    EXPECT_EQ(player->frame(), (platform::Rect{37, 0, 67, 67}));
    ASSERT_TRUE(player->isAnimating());
    ASSERT_EQ(player->animationImages().size(), 2u);
    EXPECT_DOUBLE_EQ(player->animationDuration(), 0.4);
    const auto& first = player->currentImage()->pixels();
    EXPECT_EQ(std::vector<uint8_t>(first.begin(), first.begin() + 8),
              (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
    EXPECT_EQ(first[15], 255);  // colour 3 is white
    std::vector<size_t> shown;
    // The offset of 0.025 s puts each sample midway between multiples of 0.05 s, so none falls on
    // a frame change at 0.1 or 0.4 s.
    platform::RunLoop::main().runFor(platform::fromSeconds(0.025));
    for (int i = 0; i < 10; ++i) {
        shown.push_back(player->animationFrame());
        platform::RunLoop::main().runFor(platform::fromSeconds(0.05));
    }
    // 0.1 s of the first frame, 0.3 s of the second, again.
    EXPECT_EQ(shown, (std::vector<size_t>{0, 0, 1, 1, 1, 1, 1, 1, 0, 0}));
    EXPECT_EQ(player->animationImages()[1]->pixels()[0], 255);

    // The bundle's own animation fills the whole view.
    view->showDefault();
    ASSERT_TRUE(view->imageView());
    EXPECT_EQ(view->imageView()->frame(), (platform::Rect{0, 0, 141, 67}));
    EXPECT_EQ(view->imageView()->animationImages().size(), 8u);
    EXPECT_EQ(view->imageView()->animationImages()[0]->pixelWidth(), 140);
    EXPECT_FALSE(player->superview());  // the file's animation made room for it

    platform::RunLoop::main().reset();
}

TEST_F(TipsTest, TheGifSplitterWalksTheBlocksAndStaysBounded) {
    const std::string screenNoTable("GIF89a\x02\x00\x02\x00\x00\x00\x00", 13);
    // Ten bytes of image descriptor, a code size and an empty data block: a frame with no pixel
    // data, enough for a splitter that copies blocks without decoding them.
    const std::string tinyFrame(",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00", 12);
    // A comment holding the bytes F9 04 is not a timing block; a frame
    // without any colour table does not claim one.
    std::string gif =
        screenNoTable + std::string("!\xFE\x08\xF9\x04\x05\x06\x07\x08\x09\x0A\x00", 12) + tinyFrame + ";";
    AnimatedGifFrames f = AnimatedGif::decodeGIF(gif);
    ASSERT_EQ(f.frames.size(), 1u);
    EXPECT_EQ(f.frameDelays, std::vector<int>{0});
    EXPECT_EQ(f.frames[0].find(std::string("\x21\xF9", 2)), std::string::npos);
    EXPECT_EQ((uint8_t)f.frames[0][10] & 0x80, 0);  // no colour table flag
    // Signature, screen description, the frame itself and the trailer: 26 bytes.
    EXPECT_EQ(f.frames[0].size(), 6 + 7 + 12 + 1u);

    // 16 MiB of 12-byte frames once became 1.4 million frame files: the
    // split keeps the first frames up to its bounds.
    std::string many = screenNoTable;
    many.reserve(13 + 200000 * 12);
    for (int i = 0; i < 200000; ++i) many += tinyFrame;
    f = AnimatedGif::decodeGIF(many);
    EXPECT_EQ(f.frames.size(), AnimatedGif::kMaxFrames);
    // Tells the caller that frames were left out, which the frame count alone can't show.
    EXPECT_TRUE(f.truncated);
    size_t bytes = 0;
    for (const auto& frame : f.frames) bytes += frame.size();
    EXPECT_LE(bytes, AnimatedGif::kMaxSplitBytes);
}

TEST_F(TipsTest, GifDelaysBelongToFramesAndTheirSumIsCapped) {
    const std::string screenNoTable("GIF89a\x02\x00\x02\x00\x00\x00\x00", 13);
    const std::string tinyFrame(",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x00", 12);
    auto control = [](int hundredths) {
        return std::string("\x21\xF9\x04\x04", 4) + (char)(hundredths & 0xff) + (char)(hundredths >> 8) +
               std::string("\x00\x00", 2);
    };
    struct Case {
        const char* name;
        int blocksBeforeEachFrame, frames;
        double seconds;
    };
    // A delay of 65535 hundredths is 655.35 s. Adding up the blocks of the first case would far
    // exceed that, but a later block replaces an earlier one. In the second case six frames
    // already pass 3600 s, so the cap decides the result.
    for (const Case& c : {Case{"40,000 timing blocks before one frame: only the last one times it", 40000, 1, 655.35},
                          Case{"the longest delay on every frame the split keeps: an hour at most", 1, 600, 3600},
                          Case{"frames without timing blocks", 0, 3, 0}}) {
        std::string gif = screenNoTable;
        for (int f = 0; f < c.frames; ++f) {
            for (int b = 0; b < c.blocksBeforeEachFrame; ++b) gif += control(65535);
            gif += tinyFrame;
        }
        AnimatedGifFrames split = AnimatedGif::decodeGIF(gif + ";");
        ASSERT_EQ(split.frames.size(), std::min<size_t>(c.frames, AnimatedGif::kMaxFrames)) << c.name;
        // A frame without a timing block still gets an entry, so delays and frames can be matched
        // by index.
        EXPECT_EQ(split.frameDelays.size(), split.frames.size()) << c.name;
        EXPECT_DOUBLE_EQ(split.duration(), c.seconds) << c.name;
    }
}

}  // namespace
