#pragma once
// Decoded symbols and result sets of the barcode library, as objects. Each
// wrapper holds one reference to its library object and gives it back when
// it goes. A symbol set shows, with filtering on (the default), only the
// symbols that passed the scanner's inter-frame cache; with filtering off,
// every symbol of the scan, in the library's order.
//
// A wrapper may be read on any thread; the library objects it holds stay
// valid while it lives.

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/geometry.h"

namespace zbar {
struct zbar_symbol_s;
typedef struct zbar_symbol_s zbar_symbol_t;
struct zbar_symbol_set_s;
typedef struct zbar_symbol_set_s zbar_symbol_set_t;
}  // namespace zbar

class QRSymbolSet;

class QRSymbol {
public:
    // Takes a reference to `symbol` (which must not be null).
    explicit QRSymbol(const zbar::zbar_symbol_t* symbol);
    virtual ~QRSymbol();
    QRSymbol(const QRSymbol&) = delete;
    QRSymbol& operator=(const QRSymbol&) = delete;

    virtual int type() const;
    unsigned configMask() const;
    unsigned modifierMask() const;
    virtual int quality() const;
    int count() const;
    int orientation() const;
    std::string typeName() const { return nameForType(type()); }
    static std::string nameForType(int type);
    // The decoded text (what the application opens as a link); empty when
    // the bytes are not UTF-8.
    virtual std::string data() const;
    std::shared_ptr<QRSymbolSet> components() const;
    // The rectangle around the symbol's location points, in image pixels;
    // the null rectangle (0, 0, 0, 0) when it has none.
    virtual platform::Rect bounds() const;
    const zbar::zbar_symbol_t* zbarSymbol() const { return symbol_; }

protected:
    // A symbol that does not come from the library (stand-ins in tests).
    QRSymbol() = default;

private:
    const zbar::zbar_symbol_t* symbol_ = nullptr;
};

class QRSymbolSet {
public:
    // nullptr for a null set; otherwise takes a reference.
    static std::shared_ptr<QRSymbolSet> withSymbolSet(const zbar::zbar_symbol_set_t* set);
    explicit QRSymbolSet(const zbar::zbar_symbol_set_t* set);
    ~QRSymbolSet();
    QRSymbolSet(const QRSymbolSet&) = delete;
    QRSymbolSet& operator=(const QRSymbolSet&) = delete;

    bool filterSymbols() const { return filter_; }
    void setFilterSymbols(bool filter) { filter_ = filter; }
    int count() const;
    // The symbols in enumeration order, each a new wrapper.
    std::vector<std::shared_ptr<QRSymbol>> symbols() const;
    const zbar::zbar_symbol_set_t* zbarSymbolSet() const { return set_; }

private:
    const zbar::zbar_symbol_t* first() const;
    const zbar::zbar_symbol_set_t* set_;
    bool filter_ = true;
};
