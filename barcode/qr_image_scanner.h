#pragma once
// The barcode library's image scanner as an object. A scanner is not safe for
// concurrent use: whoever scans or reconfigures it while another thread may
// be scanning holds lock() (the capture pipeline and the pinch zoom do).

#include <memory>
#include <mutex>
#include <string>

namespace zbar {
struct zbar_image_scanner_s;
typedef struct zbar_image_scanner_s zbar_image_scanner_t;
}  // namespace zbar

class QRImage;
class QRSymbolSet;

class QRImageScanner {
public:
    QRImageScanner();
    virtual ~QRImageScanner();
    QRImageScanner(const QRImageScanner&) = delete;
    QRImageScanner& operator=(const QRImageScanner&) = delete;

    // Switches the inter-frame result cache, and empties it either way.
    void setEnableCache(bool enable);
    // Always NO: the library does not tell.
    bool enableCache() const { return false; }
    // Symbology 0 means all symbologies.
    virtual void setSymbology(int symbology, int config, int value);
    // "[symbology.]config[=value]" in the library's syntax; text that does
    // not parse changes nothing (and gives false).
    bool parseConfig(const std::string& config);
    // The number of new symbols found (those the cache holds back do not
    // count), 0 for none, negative on error.
    int scanImage(QRImage& image);
    // The symbols of the last scan (filtering on).
    std::shared_ptr<QRSymbolSet> results() const;

    // The lock of everything that changes what a scan sees.
    std::mutex& lock() { return lock_; }

private:
    zbar::zbar_image_scanner_t* scanner_;
    std::mutex lock_;
};
