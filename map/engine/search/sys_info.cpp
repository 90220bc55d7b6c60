/*
 * Gathers the client's folders and device data into one object that other code reaches through
 * GetSysInfo; InitDeviceInfo must run separately, as the constructor sets only the two paths.
 */
#include "map/engine/search/sys_info.h"

#include "map/engine/runtime/global_man.h"
#include "map/engine/runtime/vfile.h"

namespace mapengine {

CSysInfo::CSysInfo() {
    unsigned short buf[512] = {};
    GetModulePath(buf, 512);
    CVString path(buf);
    // Backslashes are unified first so that the search for the last "/" finds every separator:
    // "/a/b/app" gives "/a/b/".
    path.Replace(static_cast<unsigned short>('\\'), static_cast<unsigned short>('/'));
    modulePath = path.Left(path.ReverseFind('/') + 1);
    dataPath = modulePath;
    if (!dataPath.IsEmpty() && !CVFile::IsDirectoryExist(dataPath)) CVFile::CreateDirectory(dataPath);
}

void CSysInfo::InitDeviceInfo() {
    GetDeviceId(deviceId);
    GetImei(deviceNumber);
    tagScreenInfo screen{};
    GetScreenInfo(&screen);
    screenWidth = screen.width;
    screenHeight = screen.height;
    dpiX = screen.dpiX;
    dpiY = screen.dpiY;
    channel = "01";
}

CSysInfo* GetSysInfo() {
    CVMainGlobalMan* man = GetMainGlobalMan();
    return man == nullptr ? nullptr : man->m_pSysInfo;
}

}  // namespace mapengine
