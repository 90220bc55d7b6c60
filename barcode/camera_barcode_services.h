#pragma once
// The barcode services of the running application: readers over the camera
// stand-in (whose pictures are named by CameraFrameSource).

#include <memory>

#include "barcode/qr_reader.h"
#include "barcode/qr_reader_view_controller.h"

class CameraBarcodeServices : public BarcodeServices {
public:
    std::shared_ptr<QRReaderViewController> makeReader() override { return QRReaderViewControllerImpl::create(); }
};
