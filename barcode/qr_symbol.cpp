/*
 * Gives shared ownership and C++ values to the barcode library's counted symbols and symbol sets.
 * A set walks the library's linked list and wraps each entry, and a symbol can lead back to a set
 * through its components. Text, rectangle and count are worked out anew on each call, so nothing
 * here needs refreshing. With no library object behind them, the getters answer neutral values
 * instead of calling the library.
 */
#include "barcode/qr_symbol.h"

#include <zbar.h>

#include <algorithm>

#include "platform/foundation/text.h"

using namespace zbar;

QRSymbol::QRSymbol(const zbar_symbol_t* symbol) : symbol_(symbol) {
    if (symbol_) zbar_symbol_ref(symbol_, 1);
}

QRSymbol::~QRSymbol() {
    if (symbol_) zbar_symbol_ref(symbol_, -1);
}

int QRSymbol::type() const { return symbol_ ? zbar_symbol_get_type(symbol_) : ZBAR_NONE; }
unsigned QRSymbol::configMask() const { return symbol_ ? zbar_symbol_get_configs(symbol_) : 0; }
unsigned QRSymbol::modifierMask() const { return symbol_ ? zbar_symbol_get_modifiers(symbol_) : 0; }
int QRSymbol::quality() const { return symbol_ ? zbar_symbol_get_quality(symbol_) : 0; }
int QRSymbol::count() const { return symbol_ ? zbar_symbol_get_count(symbol_) : 0; }
int QRSymbol::orientation() const { return symbol_ ? zbar_symbol_get_orientation(symbol_) : ZBAR_ORIENT_UNKNOWN; }

std::string QRSymbol::nameForType(int type) {
    const char* name = zbar_get_symbol_name(static_cast<zbar_symbol_type_t>(type));
    return name ? name : "";
}

std::string QRSymbol::data() const {
    if (!symbol_) return {};
    const char* bytes = zbar_symbol_get_data(symbol_);
    if (!bytes) return {};
    // The length is passed explicitly, so a zero byte inside the data does not cut the text short.
    std::string text(bytes, zbar_symbol_get_data_length(symbol_));
    // A code may carry any bytes; only UTF-8 text becomes a string.
    if (!platform::isValidUtf8(text)) return {};
    return text;
}

// Gives nullptr, not an empty set, when the library has no components for the symbol, so callers
// must check.
std::shared_ptr<QRSymbolSet> QRSymbol::components() const {
    return symbol_ ? QRSymbolSet::withSymbolSet(zbar_symbol_get_components(symbol_)) : nullptr;
}

// Takes the smallest and largest x and y over the points: (10,20), (50,20), (50,60), (10,60) give
// origin (10,20) and size 40 x 40. A single point gives a rectangle of zero size at that point.
platform::Rect QRSymbol::bounds() const {
    const unsigned n = symbol_ ? zbar_symbol_get_loc_size(symbol_) : 0;
    if (n == 0) return {};
    int minX = zbar_symbol_get_loc_x(symbol_, 0), maxX = minX;
    int minY = zbar_symbol_get_loc_y(symbol_, 0), maxY = minY;
    for (unsigned i = 1; i < n; ++i) {
        const int x = zbar_symbol_get_loc_x(symbol_, i), y = zbar_symbol_get_loc_y(symbol_, i);
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
    return {static_cast<double>(minX), static_cast<double>(minY), static_cast<double>(maxX - minX),
            static_cast<double>(maxY - minY)};
}

std::shared_ptr<QRSymbolSet> QRSymbolSet::withSymbolSet(const zbar_symbol_set_t* set) {
    return set ? std::make_shared<QRSymbolSet>(set) : nullptr;
}

QRSymbolSet::QRSymbolSet(const zbar_symbol_set_t* set) : set_(set) {
    if (set_) zbar_symbol_set_ref(set_, 1);
}

QRSymbolSet::~QRSymbolSet() {
    if (set_) zbar_symbol_set_ref(set_, -1);
}

// The one place where the filter picks the starting symbol; count() without the filter and
// symbols() both walk on from here.
const zbar_symbol_t* QRSymbolSet::first() const {
    if (!set_) return nullptr;
    return filter_ ? zbar_symbol_set_first_symbol(set_) : zbar_symbol_set_first_unfiltered(set_);
}

int QRSymbolSet::count() const {
    if (!set_) return 0;
    if (filter_) return zbar_symbol_set_get_size(set_);
    int n = 0;
    // The library's own size leaves out the symbols its cache held back, so the unfiltered count
    // has to walk the list.
    for (const zbar_symbol_t* s = first(); s; s = zbar_symbol_next(s)) ++n;
    return n;
}

std::vector<std::shared_ptr<QRSymbol>> QRSymbolSet::symbols() const {
    std::vector<std::shared_ptr<QRSymbol>> out;
    for (const zbar_symbol_t* s = first(); s; s = zbar_symbol_next(s)) out.push_back(std::make_shared<QRSymbol>(s));
    return out;
}
