// A camera frame shows whatever is in front of the lens: any luma plane scans
// to symbols or none, and any two-plane frame converts to a picture, without
// a read outside the frame.
#include <zbar.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "barcode/qr_image.h"
#include "barcode/qr_image_scanner.h"
#include "barcode/qr_symbol.h"
#include "platform/media/capture.h"

// Input: two bytes of width (little-endian, 1..1024), then the luma rows; the
// height is what the rest holds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > (1u << 20)) return 0;
    const std::size_t width = 1 + (static_cast<std::size_t>(data[0] | data[1] << 8) % 1024);
    const std::size_t height = (size - 2) / width;
    if (height == 0) return 0;
    std::vector<uint8_t> luma(data + 2, data + 2 + width * height);

    static QRImageScanner* scanner = [] {
        auto* s = new QRImageScanner();
        s->setSymbology(0, zbar::ZBAR_CFG_X_DENSITY, 3);
        s->setSymbology(0, zbar::ZBAR_CFG_Y_DENSITY, 3);
        return s;
    }();
    QRImage image;
    image.setFormat(QRImage::fourcc("Y800"));
    image.setSize({static_cast<double>(width), static_cast<double>(height)});
    image.setData(luma.data(), static_cast<unsigned long>(luma.size()));
    const int found = scanner->scanImage(image);
    if (found > 0) {
        auto results = scanner->results();
        if (!results) std::abort();
        for (const auto& symbol : results->symbols()) {
            volatile std::size_t n = symbol->data().size();
            (void)n;
        }
    }

    // The same bytes as a two-plane frame, chrominance from the luma's start;
    // its rows as long as the luma's or rounded up to whole pairs.
    const std::size_t cw = (size & 1) ? width : (width + 1) / 2 * 2, ch = (height + 1) / 2;
    std::vector<uint8_t> chroma(cw * ch);
    for (std::size_t i = 0; i < chroma.size(); ++i) chroma[i] = luma[i % luma.size()];
    auto frame = platform::PixelBuffer::makeNV12(width, height, luma, width, chroma, cw);
    if (frame && width * height <= (1u << 16)) {
        QRCVImage cv;
        cv.setFormat(QRImage::fourcc("CV2P"));
        cv.setPixelBuffer(frame);
        cv.convertCVtoRGB();
        if (!cv.rgbBuffer().empty() && cv.rgbBuffer().size() != width * height * 3) std::abort();
    }
    return 0;
}
