#include "barcode/qr_image_scanner.h"

#include <zbar.h>

#include "barcode/qr_image.h"
#include "barcode/qr_symbol.h"

using namespace zbar;

QRImageScanner::QRImageScanner() : scanner_(zbar_image_scanner_create()) {}

QRImageScanner::~QRImageScanner() {
    // The library's destroy leaves the symbols of the inter-frame cache
    // behind; switching the cache off hands them back first.
    zbar_image_scanner_enable_cache(scanner_, 0);
    zbar_image_scanner_destroy(scanner_);
}

void QRImageScanner::setEnableCache(bool enable) { zbar_image_scanner_enable_cache(scanner_, enable ? 1 : 0); }

void QRImageScanner::setSymbology(int symbology, int config, int value) {
    zbar_image_scanner_set_config(scanner_, static_cast<zbar_symbol_type_t>(symbology),
                                  static_cast<zbar_config_t>(config), value);
}

bool QRImageScanner::parseConfig(const std::string& config) {
    zbar_symbol_type_t symbology;
    zbar_config_t item;
    int value;
    if (zbar_parse_config(config.c_str(), &symbology, &item, &value) != 0) return false;
    return zbar_image_scanner_set_config(scanner_, symbology, item, value) == 0;
}

int QRImageScanner::scanImage(QRImage& image) {
    // The library reads width x height bytes wherever the data points; an
    // image without them is an error here rather than a read out of bounds.
    const platform::Size size = image.size();
    if (image.format() != QRImage::fourcc("Y800") || !image.data() ||
        image.dataLength() < static_cast<unsigned long>(size.width) * static_cast<unsigned long>(size.height)) {
        return -1;
    }
    return zbar_scan_image(scanner_, image.zbarImage());
}

std::shared_ptr<QRSymbolSet> QRImageScanner::results() const {
    return QRSymbolSet::withSymbolSet(zbar_image_scanner_get_results(scanner_));
}
