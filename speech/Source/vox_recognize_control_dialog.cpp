/*
 * Wraps the recognition controller in a view that a host screen can embed. Settings and start or
 * cancel go down to the controller; results and the end code come back through this object, which
 * passes them to the host's delegate with itself as the sender. Both exist only after create has
 * run, since the constructor leaves the controller unset.
 */
#include "speech/Source/vox_recognize_control_dialog.h"

#include "speech/Source/other/common_utility.h"
#include "speech/Source/other/worker_set.h"

std::shared_ptr<VoxRecognizeControlDialog> VoxRecognizeControlDialog::create(platform::Point origin,
                                                                             const std::string& initParam) {
    // The controller is attached after construction because it needs a shared pointer to this
    // dialog, which does not exist while the constructor runs.
    auto self = voxMainThreadOwned(new VoxRecognizeControlDialog(origin));
    self->imp_ = VoxRecognizeControlImp::create({0, 0, kWidth, kHeight}, initParam);
    self->imp_->setDelegate(std::static_pointer_cast<VoxRecognizeControlImpDelegate>(self));
    self->addSubview(self->imp_);
    return self;
}

VoxRecognizeControlDialog::VoxRecognizeControlDialog(platform::Point origin) {
    setFrame({origin.x, origin.y, kWidth, kHeight});
    setBackgroundColor(std::nullopt);
    setHidden(true);
}

VoxRecognizeControlDialog::~VoxRecognizeControlDialog() {
    LogManager::showLog("VoxRecognizeControl dealloc");
    if (imp_) imp_->removeFromSuperview();
}

void VoxRecognizeControlDialog::setEngine(const std::string& engine, const std::string& engineParam,
                                          const std::string& grammarId) {
    imp_->setEngine(engine, engineParam, grammarId);
}

void VoxRecognizeControlDialog::setSampleRate(int hertz) { imp_->setSampleRate(hertz); }
bool VoxRecognizeControlDialog::start() { return imp_->start(); }
void VoxRecognizeControlDialog::cancel() { imp_->cancel(); }
std::string VoxRecognizeControlDialog::getErrorDescription(int code) { return vox_error_description(code); }
void VoxRecognizeControlDialog::setShowLog(bool on) { LogManager::setShowLog(on); }

void VoxRecognizeControlDialog::onResult(const platform::Value& results) {
    // The lock keeps the delegate alive for the length of the call; if the host has already
    // released it, the result is dropped.
    if (auto d = delegate_.lock()) d->onResult(*this, results);
}

void VoxRecognizeControlDialog::onRecognizeEnd(int endCode) {
    if (auto d = delegate_.lock()) d->onRecognizeEnd(*this, endCode);
}
