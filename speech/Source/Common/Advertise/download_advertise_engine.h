#pragma once
// Refreshes the tips from the speech vendor's tips service: on a worker of
// its own it logs in through the speech library, downloads one blob (a
// big-endian 32-bit JSON length, the JSON, then a GIF file), writes the GIF,
// hands the tips to its delegate and logs out. The dialog never starts a
// download; the worker is joined when the engine goes away. The delegate is
// called on the worker, or, when the system refuses the worker, with the
// download's failure at once on the thread that started it.

#include <cstddef>
#include <memory>
#include <string>

#include "speech/Source/Common/Advertise/advertise_data.h"
#include "speech/Source/other/worker_set.h"

class DownLoadAdvertiseEngine;

class DownLoadAdvertiseEngineDelegate {
public:
    virtual ~DownLoadAdvertiseEngineDelegate() = default;
    virtual void downLoadSuccess(DownLoadAdvertiseEngine&, const VoxAdvertiseData&) {}
    virtual void downLoadFail(DownLoadAdvertiseEngine&) {}
    virtual void versionNotChange(DownLoadAdvertiseEngine&) {}
};

// Base64 (RFC 4648, "=" padding) in lines of 72 characters, each followed by
// "\r\n". 1 with `*capacity` set to the size written, or 0 (nothing written)
// when the capacity is too small. No terminating zero.
int vox_base64_encode(const unsigned char* in, size_t inLength, char* out, size_t* capacity);

class DownLoadAdvertiseEngine {
public:
    DownLoadAdvertiseEngine() = default;
    ~DownLoadAdvertiseEngine() { workers_.joinAll(); }
    DownLoadAdvertiseEngine(const DownLoadAdvertiseEngine&) = delete;
    DownLoadAdvertiseEngine& operator=(const DownLoadAdvertiseEngine&) = delete;

    void setDelegate(std::weak_ptr<DownLoadAdvertiseEngineDelegate> d) { delegate_ = std::move(d); }
    void setParam(const std::string& param) { param_ = param; }
    const std::string& param() const { return param_; }
    // Starts a download on the worker; `version` is the stored tips' version.
    void startDownLoad(const std::string& version);
    // Waits for a running download (tests).
    void wait() { workers_.joinAll(); }

    // The steps of a download, callable alone.
    void downLoadThread();
    void dataParse(const std::string& blob);
    bool isVersionChangeAndJsonStringParse(const std::string& json);
    std::string urlAddAppid(const std::string& url) const;
    static VoxAdLinks parseAdLink(const std::string& sentence);
    bool writeGifFile(const std::string& bytes);
    static std::string getGifPath();
    const VoxAdvertiseData& data() const { return data_; }

private:
    template <typename F>
    void tell(F&& f) {
        if (auto d = delegate_.lock()) f(*d);
    }

    std::string param_;
    std::string version_;
    VoxAdvertiseData data_;
    std::weak_ptr<DownLoadAdvertiseEngineDelegate> delegate_;
    VoxWorkerSet workers_;
};
