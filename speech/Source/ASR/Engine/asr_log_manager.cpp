/*
 * Collects results with their arrival times in memory and, when writeLogFile is called, turns them
 * and the recorded blocks into a raw audio dump and a text report. The audio goes out first, then
 * the report text is built, then the base class takes over. Building the report empties both
 * result lists, so a second one shows dates but no earlier results.
 */
#include "speech/Source/ASR/Engine/asr_log_manager.h"

#include <cstdio>

void ASRLogManager::addResult(const platform::Value& result) {
    resultArray_.push_back({platform::Date::now(), result});
    LogManager::showLog("addResult:" + result.description());
}

void ASRLogManager::addAllResult(const platform::Value& result) {
    allArray_.push_back({platform::Date::now(), result});
    LogManager::showLog("addAllResult:" + result.description());
}

void ASRLogManager::writeLogFile() {
    writePcmData();
    // Must run before the base class call, since this is what fills logInfo_.
    generateInfo();
    LogManager::writeLogFile();
}

void ASRLogManager::writePcmData() {
    std::string path = getLogPath() + ".pcm";
    FILE* f = std::fopen(path.c_str(), "w");
    // On failure the blocks stay in pcmDataArray_, so a later call can still write them.
    if (!f) {
        LogManager::showLog("不能生成pcm文件");
        return;
    }
    for (const auto& block : pcmDataArray_) std::fwrite(block->buffer(), 1, block->size(), f);
    std::fclose(f);
    pcmDataArray_.clear();
}

void ASRLogManager::generateInfo() {
    LogManager::showLog("generateInfo");
    const std::string line = "=========================================================\n";
    std::string s = line;
    s += "[" + startRecognizeDate_.description() + "],start recognize\n";
    s += line;
    s += "[" + startRecordDate_.description() + "],start record\n";
    s += "[" + endRecordDate_.description() + "],end record\n";
    s += line;
    if (!resultArray_.empty()) {
        // Negative when the first result came during recording: arrival at 3 s and recording end
        // at 5 s give -2.
        s += voxFormat("[%f]from record end to first result arrive cost\n",
                       resultArray_.front().date.timeIntervalSince(endRecordDate_));
        s += line;
    }
    for (const auto& r : resultArray_)
        s += "[" + r.date.description() + "]result arrived:" + r.result.description() + "\n";
    resultArray_.clear();
    for (const auto& r : allArray_)
        s += "[" + r.date.description() + "]all result arrived:" + r.result.description() + "\n";
    allArray_.clear();
    s += line;
    s += "[" + sessionEndDate_.description() + "],session end\n";
    logInfo_ = s;
    LogManager::showLog("_logInfo:" + s);
}
