/*
 * Picks a font file, loads it into memory and answers how wide a character is and which pixels it
 * covers. current() starts the search at first use: find() chooses a path, open() loads it and
 * turns down unsuitable fonts, and the result stays in Globals for later callers. advance() and
 * render() then share the one FreeType face in State under that GlyphFace's own lock, since
 * rendering changes the face's size and glyph slot. The lock in Globals is a separate one and is
 * let go while a search runs.
 */
#include "platform/ui/glyph_face.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <unordered_map>

#include "platform/foundation/files.h"
#include "platform/foundation/log.h"
#include "platform/foundation/setting.h"
#include "platform/foundation/text.h"

namespace platform {

namespace {

// Larger than any font a system ships (a whole CJK collection is about 20 MiB).
constexpr std::uint64_t kMaxFontBytes = 128u << 20;
// A glyph larger than a screen is not drawn.
constexpr double kMaxEmPixels = 4096;
// The character a font for this interface must have: 中.
constexpr char32_t kProbe = 0x4E2D;

struct Globals {
    Mutex mutex;
    // True with a null `face` means there is no font to use, and current() returns null without
    // searching again.
    bool lookedUp GUARDED_BY(mutex) = false;
    // One thread looks the face up at a time (fontconfig's first set-up is
    // not safe to run twice at once); the others wait for its answer.
    bool lookingUp GUARDED_BY(mutex) = false;
    std::condition_variable lookupDone;
    std::shared_ptr<GlyphFace> face GUARDED_BY(mutex);
};

// Waits under `g.mutex` (held) until no lookup runs; the wait lets the lock go.
void waitForLookup(Globals& g) NO_THREAD_SAFETY_ANALYSIS {
    // Adopts the lock the caller already holds, because the condition variable needs a
    // unique_lock. The release() below gives up ownership without unlocking, so the caller's
    // MutexLock still unlocks exactly once.
    std::unique_lock<std::mutex> native(g.mutex.native(), std::adopt_lock);
    g.lookupDone.wait(native, [&g]() NO_THREAD_SAFETY_ANALYSIS { return !g.lookingUp; });
    native.release();
}

Globals& globals() {
    // Never destroyed: a thread may still measure text while the process ends.
    static Globals* g = new Globals;
    return *g;
}

}  // namespace

struct GlyphFace::State {
    std::vector<FT_Byte> bytes;  // the face reads from them as long as it lives
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    double unitsPerEm = 1000;
    std::unordered_map<char32_t, std::optional<double>> advances;

    // The face goes before the library that made it, and `bytes` is destroyed after this body, so
    // the font data outlives the face. Either handle may be null when open() gave up early.
    ~State() {
        if (face != nullptr) FT_Done_Face(face);
        if (library != nullptr) FT_Done_FreeType(library);
    }
};

GlyphFace::GlyphFace(std::unique_ptr<State> state, std::string file)
    : state_(std::move(state)), file_(std::move(file)) {
    const FT_Face f = state_->face;
    // Font units to ems. FreeType's descender is normally negative, hence the sign: with 1000
    // units per em, 880 and -120 give 0.88 and 0.12.
    ascent_ = f->ascender / state_->unitsPerEm;
    descent_ = -f->descender / state_->unitsPerEm;
    // One implausible value replaces both, so the pair always adds up to a usable line height.
    if (!(ascent_ > 0) || !(descent_ >= 0) || ascent_ + descent_ > 3) ascent_ = 0.8, descent_ = 0.2;
}

GlyphFace::~GlyphFace() = default;

std::shared_ptr<GlyphFace> GlyphFace::open(const std::string& path, int index, std::string* error) {
    auto failed = [&](const std::string& why) -> std::shared_ptr<GlyphFace> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    const std::string shown = escapedControls(path);
    std::error_code readError;
    const std::optional<std::string> bytes = readFile(path, &readError, kMaxFontBytes);
    if (!bytes)
        return failed("cannot read the font file " + shown + ": " + readFileProblem(path, readError, kMaxFontBytes));
    if (bytes->empty()) return failed("the font file " + shown + " is empty");
    auto state = std::make_unique<State>();
    // FT_New_Memory_Face does not copy its input, so the bytes must stay unchanged in the state
    // until the face is done.
    state->bytes.assign(bytes->begin(), bytes->end());
    if (FT_Init_FreeType(&state->library) != 0) return failed("the font engine could not start");
    if (FT_New_Memory_Face(state->library, state->bytes.data(), static_cast<FT_Long>(state->bytes.size()), index,
                           &state->face) != 0)
        return failed(shown + " is not a font");
    // Units per em is the divisor of the ascent, descent and advances, so zero is refused here.
    if (!FT_IS_SCALABLE(state->face) || state->face->units_per_EM == 0)
        return failed(shown + " is not an outline font");
    if (FT_Get_Char_Index(state->face, kProbe) == 0) return failed(shown + " has no Chinese characters");
    state->unitsPerEm = state->face->units_per_EM;
    return std::shared_ptr<GlyphFace>(new GlyphFace(std::move(state), path));
}

std::string GlyphFace::settingProblem() {
    const std::optional<std::string> named = setting("CORVANE_FONT");
    if (!named) return {};
    std::string why;
    if (open(*named, 0, &why)) return {};
    return "CORVANE_FONT cannot be used: " + why;
}

std::shared_ptr<GlyphFace> GlyphFace::find(std::string* error) {
    // A named font that fails is not replaced by fontconfig's choice: the caller gets nullptr and
    // the reason.
    if (const std::optional<std::string> named = setting("CORVANE_FONT")) {
        std::string why;
        auto face = open(*named, 0, &why);
        if (!face && error != nullptr) *error = "CORVANE_FONT: " + why;
        return face;
    }
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) {
        if (error != nullptr) *error = "fontconfig could not be set up";
        return nullptr;
    }
    std::string path;
    int index = 0;
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"))) {
        // FcFontMatch expects both substitutions first: the configuration's rules, then defaults
        // for whatever is still unset.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            // The string belongs to `match`, so it is copied into `path` before that pattern is
            // destroyed.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr)
                path = reinterpret_cast<const char*>(file);
            if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    if (path.empty()) {
        if (error != nullptr) *error = "fontconfig knows no font";
        return nullptr;
    }
    // fontconfig returns its nearest match, which may lack Chinese characters; open() checks for
    // that.
    return open(path, index, error);
}

std::shared_ptr<GlyphFace> GlyphFace::current() {
    Globals& g = globals();
    {
        MutexLock lock(g.mutex);
        // If forgetCurrent() cleared the answer during the wait, this thread goes on to search
        // itself.
        waitForLookup(g);
        if (g.lookedUp) return g.face;
        g.lookingUp = true;
    }
    // Looked up without the lock (fontconfig and the font file are read).
    std::string error;
    std::shared_ptr<GlyphFace> face = find(&error);
    bool warn = false;
    {
        MutexLock lock(g.mutex);
        g.lookingUp = false;
        // A face put in place during the search wins over the one found here, and then nothing is
        // warned about.
        if (!g.lookedUp) {
            g.lookedUp = true;
            g.face = face;
            warn = !face;
        } else {
            face = g.face;  // installed meanwhile
        }
    }
    g.lookupDone.notify_all();
    if (warn)
        logWarning("no font for Chinese text (" + error +
                   "): text is measured and drawn with the built-in metric and pixel font; "
                   "install fonts-wqy-microhei (scripts/setup does)");
    return face;
}

std::shared_ptr<GlyphFace> GlyphFace::install(std::shared_ptr<GlyphFace> face) {
    current();  // looked up first, so what is handed back is the face in use
    Globals& g = globals();
    MutexLock lock(g.mutex);
    // The swap leaves the previous face in the parameter, which is what gets returned.
    g.face.swap(face);
    g.lookedUp = true;
    return face;
}

void GlyphFace::forgetCurrent() {
    Globals& g = globals();
    // Declared before the lock, so it is destroyed after the unlock and a last reference frees the
    // font outside the lock.
    std::shared_ptr<GlyphFace> old;
    MutexLock lock(g.mutex);
    g.lookedUp = false;
    old = std::move(g.face);
}

std::optional<double> GlyphFace::advance(char32_t c) const {
    MutexLock lock(mutex_);
    auto cached = state_->advances.find(c);
    // A cached empty value is an answer too: no advance could be had for this character.
    if (cached != state_->advances.end()) return cached->second;
    std::optional<double> ems;
    const FT_UInt glyph = FT_Get_Char_Index(state_->face, c);
    FT_Fixed units = 0;
    // FT_LOAD_NO_SCALE gives font units whatever size render() set last: 500 units at 1000 per em
    // is 0.5.
    if (glyph != 0 && FT_Get_Advance(state_->face, glyph, FT_LOAD_NO_SCALE, &units) == 0)
        ems = static_cast<double>(units) / state_->unitsPerEm;
    state_->advances.emplace(c, ems);
    return ems;
}

std::optional<GlyphFace::Coverage> GlyphFace::render(char32_t c, double emX, double emY, double x, double y,
                                                     bool bold) const {
    // Written as !(em > 0) so that NaN is refused as well; the bound on the position keeps the
    // casts to int below in range.
    if (!(emX > 0) || !(emY > 0) || emX > kMaxEmPixels || emY > kMaxEmPixels || !std::isfinite(x) ||
        !std::isfinite(y) || std::fabs(x) > 1e7 || std::fabs(y) > 1e7)
        return std::nullopt;
    MutexLock lock(mutex_);
    const FT_Face face = state_->face;
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph == 0) return std::nullopt;
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel: 16 pixels become 1024.
    if (FT_Set_Char_Size(face, static_cast<FT_F26Dot6>(std::lround(emX * 64)),
                         static_cast<FT_F26Dot6>(std::lround(emY * 64)), 72, 72) != 0)
        return std::nullopt;
    // Unhinted, so a glyph sits exactly where its measured advance puts it.
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return std::nullopt;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return std::nullopt;
    Coverage out;
    if (slot->outline.n_contours == 0) return out;
    // The strength is 1/24 em in 1/64 pixel: emY 48 gives 128, two pixels. advance() knows no
    // bold, so the measured width stays the same.
    if (bold) FT_Outline_Embolden(&slot->outline, static_cast<FT_Pos>(std::lround(emY * 64 / 24)));
    // The whole pixel of the origin, and the glyph moved by the rest (y grows upwards in the font).
    const double px = std::floor(x), py = std::floor(y);
    // For x = 10.25 and y = 20.75 the whole pixel is (10, 20), and the outline moves 16 units
    // right and 48 down.
    FT_Outline_Translate(&slot->outline, static_cast<FT_Pos>(std::lround((x - px) * 64)),
                         -static_cast<FT_Pos>(std::lround((y - py) * 64)));
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return std::nullopt;
    const FT_Bitmap& bitmap = slot->bitmap;
    if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
    out.left = static_cast<int>(px) + slot->bitmap_left;
    // bitmap_top counts upwards from the baseline to the top row: baseline row 20 and bitmap_top
    // 12 give row 8.
    out.top = static_cast<int>(py) - slot->bitmap_top;
    out.width = static_cast<int>(bitmap.width);
    out.height = static_cast<int>(bitmap.rows);
    out.alpha.resize(static_cast<std::size_t>(out.width) * out.height);
    const int pitch = bitmap.pitch;
    for (int row = 0; row < out.height; ++row) {
        // With a negative pitch the bottom row comes first in memory, so rows are taken from the
        // end to keep `alpha` top to bottom.
        const unsigned char* src = pitch >= 0
                                       ? bitmap.buffer + static_cast<std::ptrdiff_t>(row) * pitch
                                       : bitmap.buffer + static_cast<std::ptrdiff_t>(out.height - 1 - row) * -pitch;
        std::copy(src, src + out.width, out.alpha.begin() + static_cast<std::ptrdiff_t>(row) * out.width);
    }
    return out;
}

}  // namespace platform
